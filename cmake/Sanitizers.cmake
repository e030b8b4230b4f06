# INSTALLER_SANITIZE: "" (none), "address" (ASan + UBSan) or "thread" (TSan).
# The sanitizer builds keep line tables only (-g1), all a report's stack needs, at a fraction of
# the build time full debug information costs with the instrumentation; the ASan build is also
# optimised at -O1, as ASan recommends, which compiles a quarter faster than -O2.
set(INSTALLER_SANITIZE "" CACHE STRING "Sanitizer configuration: address or thread")
if(INSTALLER_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined -O1 -g1)
  add_link_options(-fsanitize=address,undefined)
elseif(INSTALLER_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1)
  add_link_options(-fsanitize=thread)
elseif(NOT INSTALLER_SANITIZE STREQUAL "")
  message(FATAL_ERROR "INSTALLER_SANITIZE must be empty, address or thread")
endif()
