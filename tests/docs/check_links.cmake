# Every relative link of README.md, docs/*.md and bench/README.md names a file or folder
# of the source tree (a page moved or renamed leaves no dead link behind).
#
#   cmake -DSOURCE_DIR=<the source tree> -P check_links.cmake
file(GLOB documents ${SOURCE_DIR}/README.md ${SOURCE_DIR}/docs/*.md ${SOURCE_DIR}/bench/README.md)
set(problems "")
foreach(document ${documents})
  get_filename_component(folder ${document} DIRECTORY)
  file(RELATIVE_PATH name ${SOURCE_DIR} ${document})
  file(READ ${document} text)
  # [text](target) and ![picture](target); <https://...> and web addresses are not checked.
  # The "](" is marked first: a list element holding a bracket would not be split.
  string(REPLACE "](" "<link>" text "${text}")
  string(REGEX MATCHALL "<link>[^) ]+\\)" links "${text}")
  foreach(link ${links})
    string(REGEX REPLACE "^<link>([^)#]*).*\\)$" "\\1" target "${link}")
    if(target STREQUAL "" OR target MATCHES "^[a-z]+:")
      continue()
    endif()
    if(NOT EXISTS ${folder}/${target})
      string(APPEND problems "  ${name}: ${target}\n")
    endif()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "links to nothing:\n${problems}")
endif()
