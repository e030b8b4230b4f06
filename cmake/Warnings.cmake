# Project-wide warnings; third-party headers are included as system headers.
add_compile_options(-Wall -Wextra)
