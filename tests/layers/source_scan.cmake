# What the source scans share (include()d by them): the sources below ROOT's folders, the include
# lines among them that match a pattern, and the scan's end. A scan of the folders, not the
# build's source lists, so that a file the build does not list yet is checked too.

# kv_scan_sources(<out_var> <folder>...): every .h and .cpp below ROOT/<folder>.
function(kv_scan_sources out_var)
  set(all "")
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE files "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
    list(APPEND all ${files})
  endforeach()
  set(${out_var} "${all}" PARENT_SCOPE)
endfunction()

# kv_scan_includes(<failures_var> <pattern> <file>...): appends "\n  <file>: <line>" to the
# variable <failures_var> for every include line of the files that matches pattern.
function(kv_scan_includes failures_var pattern)
  set(found "${${failures_var}}")
  foreach(file IN LISTS ARGN)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS includes)
      if(line MATCHES "${pattern}")
        string(APPEND found "\n  ${file}: ${line}")
      endif()
    endforeach()
  endforeach()
  set(${failures_var} "${found}" PARENT_SCOPE)
endfunction()

# kv_scan_end(<files> <failures> <heading> <what>): fails when no file was scanned (a wrong
# ROOT passes nothing) or with heading and the failures; else says how many were.
function(kv_scan_end scanned_files found heading what)
  list(LENGTH scanned_files count)
  if(count EQUAL 0)
    message(FATAL_ERROR "no sources found under ${ROOT}")
  endif()
  if(found)
    message(FATAL_ERROR "${heading}:${found}")
  endif()
  message(STATUS "${count} ${what} scanned")
endfunction()
