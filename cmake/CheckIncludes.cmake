# The include rules of the layers (run as the layer_rules test: cmake -DSOURCE_DIR=... -P this):
#   src/app/**                      includes nothing of link, records, monitor, settings, analysis,
#                                   program;
#   src/link/** (not qt/, not ui/)  nothing of records, monitor, settings, analysis, program;
#   every core folder               (src/<layer> without ui/, qt/, print/) no Qt Widgets, Network,
#                                   SerialPort or PrintSupport header;
#   src/<subsystem>/**              nothing of program (the composition root is the top).
cmake_minimum_required(VERSION 3.25)
set(widgets "QWidget|QDialog|QMainWindow|QApplication|QPushButton|QLabel|QLineEdit|QComboBox|QMessageBox|QtWidgets|QAbstractButton|QCheckBox|QPlainTextEdit|QTextEdit|QTabWidget|QTreeWidget|QListWidget|QScrollBar|QSpinBox|QFileDialog|QShortcut")
set(network "QTcpSocket|QUdpSocket|QTcpServer|QAbstractSocket|QHostAddress|QHostInfo|QNetwork[A-Za-z]*|QtNetwork")
set(serial "QSerialPort|QSerialPortInfo|QtSerialPort")
set(print "QPrinter|QPrintDialog|QPrintPreviewDialog|QPageSetupDialog|QPrinterInfo|QtPrintSupport")
set(qtOutside "#include <(${widgets}|${network}|${serial}|${print})>")
set(failures "")

function(check_folder folder forbiddenOwn withQt)
  file(GLOB_RECURSE files "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  foreach(f IN LISTS files)
    file(RELATIVE_PATH rel "${SOURCE_DIR}" "${f}")
    set(core TRUE)
    if(rel MATCHES "/(ui|qt|print)/")
      set(core FALSE)
    endif()
    file(STRINGS "${f}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
      if(forbiddenOwn AND line MATCHES "#[ \t]*include \"(${forbiddenOwn})/")
        list(APPEND failures "${rel}: ${line}")
      endif()
      if(withQt AND core AND line MATCHES "${qtOutside}")
        list(APPEND failures "${rel}: ${line} (a core file)")
      endif()
    endforeach()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

check_folder(src/app "link|records|monitor|settings|analysis|program" TRUE)
# The link layer's own core (qt/ and ui/ are checked for what they include of the layers above).
check_folder(src/link "records|monitor|settings|analysis|program" TRUE)
foreach(subsystem records monitor settings analysis)
  if(EXISTS "${SOURCE_DIR}/src/${subsystem}")
    check_folder(src/${subsystem} "program" TRUE)
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "include rules broken:\n  ${text}")
endif()
message(STATUS "layer include rules hold")
