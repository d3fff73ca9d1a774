# Native build of the pure code, for sanitizers and fuzzing.
option(RA2FIX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" ON)
if(RA2FIX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
add_compile_options(-Wall -Wextra)
