# Script mode, run by the skin_archive target (see SkinArchive.cmake):
#   cmake -DSKIN_SOURCE=<skin/> -DSKIN_STAGE=<dir> -DSKIN_MARKERS=<markers.cmake> -DSKIN_ARCHIVE=<zip> -P this
cmake_minimum_required(VERSION 3.25)
foreach(var SKIN_SOURCE SKIN_STAGE SKIN_MARKERS SKIN_ARCHIVE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "SkinArchiveBuild: ${var} is not set")
  endif()
endforeach()
include(${SKIN_MARKERS})

file(REMOVE_RECURSE ${SKIN_STAGE})
file(MAKE_DIRECTORY ${SKIN_STAGE})
file(COPY ${SKIN_SOURCE}/ DESTINATION ${SKIN_STAGE})

file(GLOB_RECURSE xml_files ${SKIN_STAGE}/*.xml)
foreach(xml IN LISTS xml_files)
  file(READ ${xml} content)
  foreach(marker SoftwareName BrandName ThemeColor AnimationText1 AnimationText2 AnimationText3)
    string(REPLACE "#@!${marker}#@!" "${SKIN_MARKER_${marker}}" content "${content}")
  endforeach()
  # A marker nobody fills would reach the user literally; stop the build instead.
  string(REGEX MATCH "#@![A-Za-z0-9_]+#@!" leftover "${content}")
  if(leftover)
    file(RELATIVE_PATH rel ${SKIN_STAGE} ${xml})
    message(FATAL_ERROR "Skin file ${rel} holds the unknown marker ${leftover}")
  endif()
  file(WRITE ${xml} "${content}")
endforeach()

file(GLOB_RECURSE entries RELATIVE ${SKIN_STAGE} ${SKIN_STAGE}/*)
list(SORT entries)
file(REMOVE ${SKIN_ARCHIVE})
# A fixed time stamp keeps the archive identical from build to build.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${SKIN_ARCHIVE} --format=zip "--mtime=2024-01-01 00:00:00 UTC" -- ${entries}
  WORKING_DIRECTORY ${SKIN_STAGE}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Packing ${SKIN_ARCHIVE} failed (${result})")
endif()
