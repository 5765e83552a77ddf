# The Debian packages behind these are listed in scripts/packages.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED)
find_package(JNI REQUIRED COMPONENTS JVM)
find_package(PkgConfig REQUIRED)
pkg_check_modules(cjson REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(tinyxml2 REQUIRED IMPORTED_TARGET tinyxml2)
