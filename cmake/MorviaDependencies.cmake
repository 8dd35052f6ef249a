find_package(Threads REQUIRED)
find_package(Boost REQUIRED COMPONENTS filesystem system thread regex)
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(benchmark REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
# The linear-time pattern engine; the package ships no CMake config.
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

find_path(UTFCPP_INCLUDE_DIR utf8.h PATH_SUFFIXES utf8cpp REQUIRED)
add_library(utfcpp INTERFACE)
target_include_directories(utfcpp INTERFACE ${UTFCPP_INCLUDE_DIR})
