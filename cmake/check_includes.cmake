# Checks the include graph of src/ against the layers the code is built in, and
# fails the build on an include that crosses them the wrong way:
#
#   main.cpp ─► control ─► radio, capture ─► keys ─┐
#                 │  └──► spectrum, sky, display, records ─► platform/services
#   control, capture, display, records ─► files: the station's files (record file,
#                                         power log, settings file, card rate)
#   files ─► sky, spectrum (the lines and arrays the files hold)
#   sky, display, exchange, platform ─► text (numbers and time as text; on nothing else)
#   net, web ─► viewer ─► exchange ─► sky
#     (net, web and viewer reach only files, exchange, sky, text and options, their
#      command lines: nothing of the scan's control, radio, capture or records)
#   search ─► viewer (its sky tests and tables), platform (the IQ and WAV readers), and
#     what the companions reach
#   platform (devices, backends, the PC) ─► platform only, and text
#
# The program's own folders never reach into the platform past its service
# interfaces, and the platform never reaches into the program. The arrows the
# includes actually draw between folders must also form no cycle.
#
#   cmake -DSOURCE_DIR=<src> -DSTAMP=<file> [-DEXTRA_ARROWS=<from>:<to>] -P check_includes.cmake
#
# EXTRA_ARROWS allows one more arrow; the script's own tests use it.

set(allowed_control control keys radio capture spectrum sky display records files services)
set(allowed_radio radio keys services)
set(allowed_capture capture keys files services)
set(allowed_keys keys services)
set(allowed_spectrum spectrum services)
set(allowed_sky sky text services)
set(allowed_display display spectrum files text services)
set(allowed_text text)
set(allowed_records records files spectrum services)
set(allowed_files files sky spectrum services)
set(allowed_services services)
set(allowed_platform platform services text)
set(allowed_options options)
set(companion_folders files exchange options sky text)
set(allowed_viewer viewer ${companion_folders})
set(allowed_web web viewer ${companion_folders})
set(allowed_exchange exchange sky text services)
set(allowed_net net viewer ${companion_folders})
set(allowed_search search viewer platform ${companion_folders})
set(allowed_main control platform services)
if(EXTRA_ARROWS)
  string(REPLACE ":" ";" arrow ${EXTRA_ARROWS})
  list(GET arrow 0 extra_from)
  list(GET arrow 1 extra_to)
  list(APPEND allowed_${extra_from} ${extra_to})
endif()
get_filename_component(SOURCE_DIR ${SOURCE_DIR} ABSOLUTE)

# The layer a path under src/ belongs to.
function(layer_of relative out)
  if(relative MATCHES "^platform/services/")
    set(${out} services PARENT_SCOPE)
  elseif(relative MATCHES "^([a-z_]+)/")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    set(${out} main PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(problems "")
foreach(file ${files})
  layer_of(${file} from)
  if(NOT DEFINED allowed_${from})
    string(APPEND problems "  ${file}: folder '${from}' has no place in the layers\n")
    continue()
  endif()
  get_filename_component(here ${file} DIRECTORY)
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" target "${line}")
    # Quoted includes are found beside the including file first, then from src/.
    if(EXISTS ${SOURCE_DIR}/${here}/${target})
      get_filename_component(resolved ${SOURCE_DIR}/${here}/${target} ABSOLUTE)
    elseif(EXISTS ${SOURCE_DIR}/${target})
      get_filename_component(resolved ${SOURCE_DIR}/${target} ABSOLUTE)
    else()
      continue()
    endif()
    file(RELATIVE_PATH to_path ${SOURCE_DIR} ${resolved})
    if(to_path MATCHES "^\\.\\.")
      string(APPEND problems "  ${file}: includes ${target}, outside src/\n")
      continue()
    endif()
    layer_of(${to_path} to)
    list(FIND allowed_${from} ${to} found)
    if(found EQUAL -1)
      string(APPEND problems "  ${file}: includes ${to_path} (${from} may not reach ${to})\n")
    elseif(NOT from STREQUAL to)
      list(APPEND layers ${from} ${to})
      list(APPEND arrows_${from} ${to})
    endif()
  endforeach()
endforeach()

# A cycle among the folders: take away, round by round, every folder whose arrows
# all lead to folders already taken away; what cannot be taken away is a cycle.
if(layers)
  list(REMOVE_DUPLICATES layers)
endif()
set(remaining ${layers})
while(remaining)
  set(kept "")
  foreach(layer ${remaining})
    foreach(to ${arrows_${layer}})
      list(FIND remaining ${to} found)
      if(NOT found EQUAL -1)
        list(APPEND kept ${layer})
        break()
      endif()
    endforeach()
  endforeach()
  if(kept STREQUAL remaining)
    string(JOIN ", " cycle ${kept})
    string(APPEND problems "  the includes between ${cycle} run in a cycle\n")
    break()
  endif()
  set(remaining ${kept})
endwhile()

if(problems)
  message(FATAL_ERROR "include boundaries crossed:\n${problems}")
endif()
file(WRITE ${STAMP} "include boundaries hold\n")
