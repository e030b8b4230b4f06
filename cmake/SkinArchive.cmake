# Skin archive: the contents of skin/ packed into one zip that the installer carries as a resource.
#
#   installer_skin_archive(OUTPUT_VAR <var> [TARGET <name>])
#
# Copies skin/ to ${CMAKE_BINARY_DIR}/skin/stage, fills the markers of every XML file from the
# cache settings below and packs the result into ${CMAKE_BINARY_DIR}/skin/skin.zip, with paths
# relative to the skin folder ("InstallMainWnd.xml", "language/language_english.xml",
# "skin/anima/1.png"). The target (default "skin_archive", built by "all") rebuilds the archive
# whenever a skin file or a marker setting changes. <var> receives the archive's path; the
# 256 x 256 window icon (icon resource 143) is left in INSTALLER_SKIN_ICON.
#
# Markers:  #@!SoftwareName#@!  #@!BrandName#@!  #@!ThemeColor#@!  #@!AnimationText1#@! .. 3
# The theme colour stands in inline markup as "{c #@!ThemeColor#@!}", so its value is "#RRGGBB".

set(INSTALLER_SOFTWARE_NAME "Lumarest Studio" CACHE STRING "Product name shown by the installer")
set(INSTALLER_BRAND_NAME "Lumarest" CACHE STRING "Brand name shown by the installer")
set(INSTALLER_THEME_COLOR "#1E7BF2" CACHE STRING "Theme colour of links and highlights, #RRGGBB")
set(INSTALLER_ANIMATION_TEXT1 "Bring your ideas to life{n}with professional tools made simple"
    CACHE STRING "Caption of the first install animation frame ({n} breaks the line)")
set(INSTALLER_ANIMATION_TEXT2 "Work faster with smart templates{n}and one-click effects"
    CACHE STRING "Caption of the second install animation frame ({n} breaks the line)")
set(INSTALLER_ANIMATION_TEXT3 "Share your work anywhere{n}in the formats you need"
    CACHE STRING "Caption of the third install animation frame ({n} breaks the line)")

set(_installer_skin_module_dir ${CMAKE_CURRENT_LIST_DIR})

# Marker values go into XML attributes, so they are escaped here once.
function(_installer_skin_xml_escape out value)
  string(REPLACE "&" "&amp;" value "${value}")
  string(REPLACE "<" "&lt;" value "${value}")
  string(REPLACE ">" "&gt;" value "${value}")
  string(REPLACE "\"" "&quot;" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(installer_skin_archive)
  cmake_parse_arguments(ARG "" "OUTPUT_VAR;TARGET" "" ${ARGN})
  if(NOT ARG_OUTPUT_VAR)
    message(FATAL_ERROR "installer_skin_archive: OUTPUT_VAR is required")
  endif()
  if(NOT ARG_TARGET)
    set(ARG_TARGET skin_archive)
  endif()
  if(NOT INSTALLER_THEME_COLOR MATCHES "^#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "INSTALLER_THEME_COLOR must look like #RRGGBB, not '${INSTALLER_THEME_COLOR}'")
  endif()

  set(source_dir ${PROJECT_SOURCE_DIR}/skin)
  set(work_dir ${CMAKE_BINARY_DIR}/skin)
  set(archive ${work_dir}/skin.zip)
  set(markers_file ${work_dir}/markers.cmake)

  set(marker_lines "")
  foreach(pair "SoftwareName;SOFTWARE_NAME" "BrandName;BRAND_NAME" "ThemeColor;THEME_COLOR"
               "AnimationText1;ANIMATION_TEXT1" "AnimationText2;ANIMATION_TEXT2" "AnimationText3;ANIMATION_TEXT3")
    list(GET pair 0 marker)
    list(GET pair 1 setting)
    _installer_skin_xml_escape(value "${INSTALLER_${setting}}")
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(REPLACE "$" "\\$" value "${value}")
    string(APPEND marker_lines "set(\"SKIN_MARKER_${marker}\" \"${value}\")\n")
  endforeach()
  # Written only when the content changes, so the archive is rebuilt exactly when a setting changes.
  set(previous_lines "")
  if(EXISTS ${markers_file})
    file(READ ${markers_file} previous_lines)
  endif()
  if(NOT previous_lines STREQUAL marker_lines)
    file(WRITE ${markers_file} "${marker_lines}")
  endif()

  file(GLOB_RECURSE skin_files CONFIGURE_DEPENDS ${source_dir}/*)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -DSKIN_SOURCE=${source_dir} -DSKIN_STAGE=${work_dir}/stage
            -DSKIN_MARKERS=${markers_file} -DSKIN_ARCHIVE=${archive}
            -P ${_installer_skin_module_dir}/SkinArchiveBuild.cmake
    DEPENDS ${skin_files} ${markers_file} ${_installer_skin_module_dir}/SkinArchiveBuild.cmake
    COMMENT "Packing the skin archive"
    VERBATIM)
  add_custom_target(${ARG_TARGET} ALL DEPENDS ${archive})

  set(${ARG_OUTPUT_VAR} ${archive} PARENT_SCOPE)
  set(INSTALLER_SKIN_ICON ${source_dir}/skin/app_icon.png PARENT_SCOPE)
endfunction()
