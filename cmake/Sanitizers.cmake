# Sanitizer switches. They apply to everything built in this tree, so that the
# core libraries, the tools and the tests agree on the instrumentation.
if(VELMAR_SANITIZE AND VELMAR_TSAN)
  message(FATAL_ERROR "VELMAR_SANITIZE and VELMAR_TSAN cannot be combined")
endif()
if(VELMAR_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VELMAR_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
