# INSTALLER_LINKER: the linker the compiler driver runs (-fuse-ld=), empty for its default. lld
# links the test programs with their debug information several times faster than ld.bfd.
set(INSTALLER_LINKER "" CACHE STRING "Linker for -fuse-ld= (empty: the compiler's default; lld)")
if(INSTALLER_LINKER)
  add_link_options(-fuse-ld=${INSTALLER_LINKER})
endif()
