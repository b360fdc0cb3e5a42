#pragma once
// A registration that ends with its token: a window that plugs a handler or a watchdog into a
// link keeps the token as a member, and the handler leaves when the window closes (or earlier,
// with reset()). The link may be gone first; the token then does nothing.
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zadezi {

class Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<void> owner, std::function<void()> remove)
      : owner_(std::move(owner)), remove_(std::move(remove)) {}
  Registration(Registration&& other) noexcept { *this = std::move(other); }
  Registration& operator=(Registration&& other) noexcept {
    if (this != &other) {
      reset();
      owner_ = std::move(other.owner_);
      remove_ = std::move(other.remove_);
      other.remove_ = nullptr;
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }

  void reset() {
    if (remove_ && owner_.lock()) remove_();
    remove_ = nullptr;
    owner_.reset();
  }
  explicit operator bool() const { return remove_ != nullptr && !owner_.expired(); }

 private:
  std::weak_ptr<void> owner_;
  std::function<void()> remove_;
};

// The registered items of one kind, in registration order. Removal while the items are being
// walked (a handler that closes its window) only marks the item; it goes after the walk.
template <class T>
class Registry {
 public:
  [[nodiscard]] Registration add(T item) {
    const int id = ++lastId_;
    items_.push_back({id, std::move(item)});
    return Registration(alive_, [this, id] { remove(id); });
  }
  // Calls f(item) in order until it returns true; true when one did.
  template <class F>
  bool any(F&& f) {
    ++walking_;
    bool hit = false;
    for (size_t i = 0; i < items_.size() && !hit; ++i)
      if (items_[i].id != 0) hit = f(items_[i].item);
    if (--walking_ == 0) compact();
    return hit;
  }
  template <class F>
  void each(F&& f) {
    any([&](T& item) {
      f(item);
      return false;
    });
  }
  size_t size() const {
    size_t n = 0;
    for (const auto& e : items_) n += e.id != 0;
    return n;
  }

 private:
  struct Entry {
    int id;
    T item;
  };
  void remove(int id) {
    for (auto& e : items_)
      if (e.id == id) e.id = 0;
    if (walking_ == 0) compact();
  }
  void compact() {
    std::erase_if(items_, [](const Entry& e) { return e.id == 0; });
  }
  std::vector<Entry> items_;
  int lastId_ = 0;
  int walking_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zadezi
