# installer_stamp_version(<target>): stamps the project version (four numbers) into the target as
# an ELF note (owner "Lumarest", type 1, four 16-bit numbers) in section ".note.lumarest.version".
# platform::ReadElfFileVersion reads it back; it stands in for a Windows version resource.
set(_installer_version_stamp_template ${CMAKE_CURRENT_LIST_DIR}/version_note.c.in)

function(installer_stamp_version target)
  foreach(part MAJOR MINOR PATCH TWEAK)
    set(value "${CMAKE_PROJECT_VERSION_${part}}")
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
