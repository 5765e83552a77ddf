set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wformat=2 -Wno-format-nonliteral -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports an overlap inside std::string's own operator+ (GCC bug 105329). -Wpsabi only notes, on 32-bit
    # ARM, a calling convention that changed in g++ 7.
    add_compile_options(-Wno-restrict -Wno-psabi)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Checks the lock contracts written with publiclib/ThreadAnnotations.h.
    add_compile_options(-Wthread-safety -Werror=thread-safety)
endif()

if(DRAVOMIX_SANITIZE)
    add_compile_options(-fsanitize=${DRAVOMIX_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${DRAVOMIX_SANITIZE})
endif()
