# Every outside library is found here once; areas link the imported targets they need.
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# sqlcipher.pc carries the SQLite version: 3.46 is SQLCipher 4.6 (bookworm-backports).
pkg_check_modules(SQLCIPHER REQUIRED IMPORTED_TARGET sqlcipher>=3.46)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0 gio-2.0)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
# libcurl's OpenSSL flavour (Debian's libcurl4, libcurl.so.4) with the headers of the GnuTLS flavour's
# development package (the same curl version; libetpan-dev needs libcurl4-gnutls-dev, which excludes
# libcurl4-openssl-dev): every HTTPS handle then takes the mail side's OpenSSL policy through
# CURLOPT_SSL_CTX_FUNCTION. The two flavours version their symbols apart (CURL_OPENSSL_4 and
# CURL_GNUTLS_3), so both may sit in one process. See docs/decisions.md, "HTTPS".
find_library(CURL_OPENSSL_LIBRARY NAMES libcurl.so.4 PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE} NO_DEFAULT_PATH)
if(NOT CURL_OPENSSL_LIBRARY)
  message(FATAL_ERROR "libcurl's OpenSSL flavour (package libcurl4) is missing")
endif()
set_target_properties(PkgConfig::CURL PROPERTIES INTERFACE_LINK_LIBRARIES "${CURL_OPENSSL_LIBRARY}"
  INTERFACE_LINK_DIRECTORIES "" INTERFACE_LINK_OPTIONS "")
pkg_check_modules(LIBICAL REQUIRED IMPORTED_TARGET libical)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(EXPAT REQUIRED IMPORTED_TARGET expat)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET libxml-2.0)
pkg_check_modules(IDN2 REQUIRED IMPORTED_TARGET libidn2)
pkg_check_modules(CARES REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)

pkg_check_modules(ETPAN REQUIRED IMPORTED_TARGET libetpan)
# Debian's libetpan.pc links with GCC's "-specs=/usr/share/dpkg/no-pie-link.specs", which clang does not know
# (a warning on every link); the rest of its flags stay.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  get_target_property(etpan_options PkgConfig::ETPAN INTERFACE_LINK_OPTIONS)
  if(etpan_options)
    list(FILTER etpan_options EXCLUDE REGEX "^-specs=")
    set_target_properties(PkgConfig::ETPAN PROPERTIES INTERFACE_LINK_OPTIONS "${etpan_options}")
  endif()
endif()
# libetpan.pc also names -lcurl (the GnuTLS flavour), which libetpan.so itself does not need: left on the
# link line, it could bind our curl calls to the wrong flavour.
get_target_property(etpan_libraries PkgConfig::ETPAN INTERFACE_LINK_LIBRARIES)
if(etpan_libraries)
  list(FILTER etpan_libraries EXCLUDE REGEX "curl")
  set_target_properties(PkgConfig::ETPAN PROPERTIES INTERFACE_LINK_LIBRARIES "${etpan_libraries}")
endif()
