# cmake -DREADELF= -DFILE= -DEXPECT=toolkit|no_toolkit -P toolkit_links.cmake
# Reads the libraries FILE needs at run time and checks whether a toolkit library is among them.
cmake_policy(VERSION 3.25)
execute_process(COMMAND "${READELF}" --dynamic "${FILE}" RESULT_VARIABLE status
                OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT dynamic MATCHES "\\(NEEDED\\)")
  message(FATAL_ERROR "cannot read the libraries of ${FILE}: ${errors}")
endif()
string(REGEX MATCHALL "\\[libwx_[^]]*\\]" toolkit "${dynamic}")
if(EXPECT STREQUAL "toolkit" AND NOT toolkit)
  message(FATAL_ERROR "${FILE} needs no toolkit library; the check cannot see one")
elseif(EXPECT STREQUAL "no_toolkit" AND toolkit)
  message(FATAL_ERROR "${FILE} needs the toolkit: ${toolkit}")
endif()
message(STATUS "${FILE}: ${toolkit}")
