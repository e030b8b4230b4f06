# installer_stamp_version(<target> [VERSION <a.b.c.d>]): stamps a version of four numbers (by
# default the project's) into the target as an ELF note (owner "Lumarest", type 1, four 16-bit
# numbers) in section ".note.lumarest.version". platform::ReadElfFileVersion reads it back; it
# stands in for a Windows version resource.
set(_installer_version_stamp_template ${CMAKE_CURRENT_LIST_DIR}/version_note.c.in)

function(installer_stamp_version target)
  cmake_parse_arguments(PARSE_ARGV 1 stamp "" "VERSION" "")
  if(DEFINED stamp_VERSION)
    if(NOT stamp_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
      message(FATAL_ERROR "installer_stamp_version: '${stamp_VERSION}' is not a version")
    endif()
    string(REPLACE "." ";" numbers "${stamp_VERSION}")
  else()
    set(numbers ${CMAKE_PROJECT_VERSION_MAJOR} ${CMAKE_PROJECT_VERSION_MINOR}
                ${CMAKE_PROJECT_VERSION_PATCH} ${CMAKE_PROJECT_VERSION_TWEAK})
  endif()
  foreach(part MAJOR MINOR PATCH TWEAK)
    list(POP_FRONT numbers value)
    if(value STREQUAL "")
      set(value 0)
    endif()
    if(value GREATER 65535)
      message(FATAL_ERROR "Version number ${value} does not fit the 16-bit version stamp")
    endif()
    set(VERSION_${part} ${value})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  configure_file(${_installer_version_stamp_template} ${output} @ONLY)
  target_sources(${target} PRIVATE ${output})
endfunction()
