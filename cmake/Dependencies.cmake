# The Debian packages behind these are listed in scripts/packages.
find_package(Threads REQUIRED)
set(Boost_NO_BOOST_CMAKE ON)  # headers only, and those are the same for every processor
find_package(Boost 1.81 REQUIRED)
find_package(JNI REQUIRED OPTIONAL_COMPONENTS JVM)  # only its headers are used
find_package(PkgConfig REQUIRED)
pkg_check_modules(cjson REQUIRED IMPORTED_TARGET libcjson)
pkg_check_modules(tinyxml2 REQUIRED IMPORTED_TARGET tinyxml2)
