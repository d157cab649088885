# Writes the resource list of the default Data folder: every file of DATA_DIR under the prefix
# "/Data", in name order. Run by the build: cmake -DDATA_DIR=... -DQRC=... -P default_data_qrc.cmake
file(GLOB _files RELATIVE ${DATA_DIR} ${DATA_DIR}/*)
list(SORT _files)
set(_text "<!DOCTYPE RCC><RCC version=\"1.0\">\n<qresource prefix=\"/Data\">\n")
foreach(_f ${_files})
  string(APPEND _text "  <file alias=\"${_f}\">${DATA_DIR}/${_f}</file>\n")
endforeach()
string(APPEND _text "</qresource>\n</RCC>\n")
file(WRITE ${QRC} "${_text}")
