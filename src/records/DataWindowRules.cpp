/*
 * Works out which buttons of the data window are enabled by applying one moment at a time to a
 * copy of the current set. A single id-to-field lookup serves reading, writing and the text form,
 * so a new button needs an entry there and in the name table. Moments change just the buttons they
 * name, which makes the result depend on the state before as well.
 */
#include "DataWindowRules.h"

#include <array>
#include <initializer_list>
#include <utility>

namespace zadezi::records {
namespace {

// A template so that one switch serves both const and non-const buttons: the return type follows
// the argument and is const bool* for a const set.
template <class Buttons>
auto slot(Buttons& b, int id) -> decltype(&b.list) {
  switch (id) {
    case dm::List: return &b.list;
    case dm::Save: return &b.save;
    case dm::Delete: return &b.del;
    case dm::Stop: return &b.stop;
    case dm::SelectAll: return &b.selectAll;
    case dm::ClearSelection: return &b.clearSelection;
    case dm::SaveList: return &b.saveList;
    case dm::Print: return &b.print;
    case dm::Plot: return &b.plot;
    case dm::HorizontalMag: return &b.hmag;
    case dm::VerticalMag: return &b.vmag;
  }
  // An unknown id gives null, which enabled() reads as off and set() ignores.
  return nullptr;
}

void turn(DataButtons& b, std::initializer_list<int> ids, bool on) {
  for (int id : ids) b.set(id, on);
}

using namespace dm;
// The magnifications and print belong to the plot: on once a file is plotted, and no run turns
// them off or on while the plot stays on screen.
constexpr std::initializer_list<int> kRunButtons = {Plot, Save, List, Delete, SelectAll, ClearSelection};

}  // namespace

bool DataButtons::enabled(int id) const {
  const bool* s = slot(*this, id);
  return s && *s;
}

void DataButtons::set(int id, bool on) {
  if (bool* s = slot(*this, id)) *s = on;
}

DataButtons Apply(DataButtons b, DataMoment moment) {
  switch (moment) {
    case DataMoment::Opened:
      b = DataButtons{};
      break;
    case DataMoment::RunStarted:
      // Stop is not among the run buttons, so it keeps its state during a run.
      turn(b, kRunButtons, false);
      break;
    case DataMoment::ListReady:
      turn(b, kRunButtons, true);
      // No run button group holds this one, so it stays on through later runs until Opened resets
      // the set.
      b.saveList = true;
      break;
    case DataMoment::RunEnded:
      turn(b, kRunButtons, true);
      break;
    case DataMoment::RunEndedWithoutList:
      turn(b, kRunButtons, true);
      // Order matters: all six go on first, then these two go off, leaving Plot, List, SelectAll
      // and ClearSelection on.
      turn(b, {Save, Delete}, false);
      break;
    case DataMoment::TcpDownloadEnded:
      turn(b, kRunButtons, true);
      break;
    case DataMoment::Plotted:
      turn(b, {HorizontalMag, VerticalMag, Print}, true);
      break;
    case DataMoment::TcpTimeout:
      // SelectAll and ClearSelection are not named here, so after RunStarted turned them off they
      // stay off until a later moment turns them on.
      turn(b, {Save, Delete}, false);
      turn(b, {Plot, List, Stop}, true);
      break;
    case DataMoment::TcpClosed:
      turn(b, {List, Save, Delete, Stop}, false);
      b.plot = true;
      break;
    case DataMoment::TcpDeletionEnded:
      // All six stay off while the list is read again; the ListReady that follows turns them on.
      turn(b, kRunButtons, false);
      break;
    case DataMoment::SerialDeletionEnded:
      // Undoes the RunEnded sent shortly before: of the six run buttons just List is left on, so a
      // new list has to be read before anything can be saved or deleted.
      b.list = true;
      turn(b, {Plot, Save, Delete, SelectAll, ClearSelection}, false);
      break;
  }
  return b;
}

// Names come out in table order with single spaces between them. A default set gives "list stop
// plot", and a set with everything off gives an empty string.
std::string ToString(const DataButtons& b) {
  static constexpr std::array<std::pair<int, const char*>, 11> kNames = {{{List, "list"},
                                                                          {Save, "save"},
                                                                          {Delete, "delete"},
                                                                          {Stop, "stop"},
                                                                          {SelectAll, "select-all"},
                                                                          {ClearSelection, "clear"},
                                                                          {SaveList, "save-list"},
                                                                          {Print, "print"},
                                                                          {Plot, "plot"},
                                                                          {HorizontalMag, "hmag"},
                                                                          {VerticalMag, "vmag"}}};
  std::string out;
  for (auto [id, name] : kNames)
    if (b.enabled(id)) {
      if (!out.empty()) out += ' ';
      out += name;
    }
  return out;
}

}  // namespace zadezi::records
