# Third-party libraries, all from Debian packages (scripts/setup installs them).
# Each becomes an imported target that modules name in their LINK lists.
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

find_package(nlohmann_json 3.11 REQUIRED)        # nlohmann_json::nlohmann_json
find_package(yaml-cpp REQUIRED)                  # yaml-cpp
find_package(CURL REQUIRED)                      # CURL::libcurl
find_package(OpenSSL 3 REQUIRED)                 # OpenSSL::SSL OpenSSL::Crypto
find_package(ZLIB REQUIRED)                      # ZLIB::ZLIB
find_package(LibArchive REQUIRED)                # LibArchive::LibArchive
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)  # Boost::headers Boost::url
find_package(CLI11 CONFIG REQUIRED)              # CLI11::CLI11

pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)          # PkgConfig::LIBZIP
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)              # PkgConfig::UUID
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)           # PkgConfig::GTK
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)  # PkgConfig::WEBKIT
pkg_check_modules(SOUP REQUIRED IMPORTED_TARGET libsoup-3.0)       # PkgConfig::SOUP
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)       # PkgConfig::NOTIFY

# Boost.Asio and Beast are header-only here; keep them quiet and modern.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)

if(TESSARO_TESTS)
  if(TESSARO_SANITIZE)
    # The sanitizer build checks vector bounds (_GLIBCXX_SANITIZE_VECTOR),
    # which works only when every object that grows a std::vector is built
    # with it; GoogleTest is therefore built here from Debian's sources.
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    # It names its targets GTest::gtest, GTest::gmock, ... itself.
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  else()
    find_package(GTest REQUIRED)                 # GTest::gtest GTest::gmock
  endif()
endif()
if(TESSARO_BENCH)
  find_package(benchmark REQUIRED)               # benchmark::benchmark
endif()
