# How the tests start a Java VM that loads this build's library.
#   DRAVOMIX_JAVA               the command, up to the class path; unset when no VM can run under the sanitizer
#   DRAVOMIX_JAVA_ENVIRONMENT   NAME=VALUE pairs that it needs
#
# The thread sanitizer cannot follow a VM's own synchronisation. The address sanitizer works when it is loaded first
# and leaves the VM its signals.
if(DRAVOMIX_SANITIZE MATCHES "address" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(DRAVOMIX_JAVA_ENVIRONMENT "LD_PRELOAD=${asan_runtime}:libstdc++.so.6" "ASAN_OPTIONS=handle_segv=0:detect_leaks=0")
elseif(DRAVOMIX_SANITIZE)
    return()
endif()

find_package(Java REQUIRED COMPONENTS Runtime Development)
include(UseJava)
set(CMAKE_JAVA_COMPILE_FLAGS -encoding UTF-8 -Xlint:all -Werror)
set(DRAVOMIX_JAVA ${Java_JAVA_EXECUTABLE} -Xcheck:jni -Djava.library.path=$<TARGET_FILE_DIR:dravomix>)

# dravomix_add_test_jar(<name> <source>)
# A program built on the example's classes. Sets <name>_CLASS_PATH.
function(dravomix_add_test_jar name source)
    add_jar(${name} SOURCES ${source} INCLUDE_JARS dravomix_example)
    add_dependencies(${name} dravomix)
    get_target_property(example_jar dravomix_example JAR_FILE)
    get_target_property(own_jar ${name} JAR_FILE)
    set(${name}_CLASS_PATH ${example_jar}:${own_jar} PARENT_SCOPE)
endfunction()
