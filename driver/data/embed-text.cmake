# SPDX-FileCopyrightText: 2026 PORTVX tools maintainers
# SPDX-License-Identifier: LGPL-2.1-or-later
# Writes a C++ source holding a text file as a std::string_view constant, so that the library
# carries its data without looking for files at run time.
# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed-text.cmake
foreach(argument INPUT OUTPUT NAMESPACE SYMBOL)
  if(NOT DEFINED ${argument})
    message(FATAL_ERROR "embed-text.cmake: ${argument} is not set")
  endif()
endforeach()
file(READ "${INPUT}" text)
set(delimiter "embedded_text")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "embed-text.cmake: ${INPUT} contains the raw string's end )${delimiter}\"")
endif()
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT} at build time; edit that file instead.\n"
  "#include <string_view>\n\n"
  "namespace ${NAMESPACE} {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"${delimiter}(${text})${delimiter}\";\n"
  "}\n")
