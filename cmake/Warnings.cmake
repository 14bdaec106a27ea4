# Project-wide warning flags, applied through the velmar_warnings interface target.
add_library(velmar_warnings INTERFACE)
target_compile_options(velmar_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(VELMAR_WERROR)
  target_compile_options(velmar_warnings INTERFACE -Werror)
endif()
