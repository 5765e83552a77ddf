# dravomix_add_library(<name> [OBJECT] SOURCES <file>... LIBS <target>...)
# One layer of libdravomix.so. OBJECT is for the layers that hold exports, which a static archive would drop.
function(dravomix_add_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "OBJECT" "" "SOURCES;LIBS")
    if(arg_OBJECT)
        add_library(${name} OBJECT ${arg_SOURCES})
    else()
        add_library(${name} STATIC ${arg_SOURCES})
    endif()
    target_link_libraries(${name} PUBLIC ${arg_LIBS})
    # A host may exit while engine threads run, so nothing in the library may be destroyed at exit.
    target_compile_options(${name} PRIVATE
        -Wconversion -Wno-sign-conversion -Wold-style-cast $<$<CXX_COMPILER_ID:Clang>:-Wexit-time-destructors>)
endfunction()

# Seconds. It is there to end a test that hangs, and has room for a sanitizer on a starved machine.
set(DRAVOMIX_TEST_TIMEOUT 400)

# dravomix_add_test(<name> SOURCES <file>... LIBS <target>... [LABEL <label>] [ALONE])
# Every test case runs in a process of its own, so it starts from fresh singletons and default settings: ctest runs
# each case alone, and the binary's main (tests/support/TestMain.cpp) does the same when it is run whole.
function(dravomix_add_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "ALONE" "LABEL" "SOURCES;LIBS")
    if(NOT arg_LABEL)
        set(arg_LABEL unit)
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LIBS} test_support test_each_case test_main)
    # Optimising test bodies triples their compile time and buys nothing.
    target_compile_options(${name} PRIVATE -O0 -Wno-missing-field-initializers)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${DRAVOMIX_TEST_TIMEOUT} RUN_SERIAL ${arg_ALONE})
endfunction()

# dravomix_add_fuzzer(<name> SOURCES <file>... LIBS <target>...)
# Builds fuzz_<name>. scripts/fuzz starts it from the seeds in tests/fuzz/corpus/<name>.
function(dravomix_add_fuzzer name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBS")
    add_executable(fuzz_${name} ${arg_SOURCES})
    target_link_libraries(fuzz_${name} PRIVATE ${arg_LIBS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
