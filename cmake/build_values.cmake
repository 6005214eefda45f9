# Values fixed when the desktop program is built. Each is a cache option;
# the configure step writes them into ${TESSARO_GENERATED_DIR}/build_values.inc,
# which only desktop-app/build_values.cpp includes, so changing one rebuilds
# one file.
#
# The local HTTPS listener needs a certificate and key (base64 of their PEM
# texts). When none is given, the configure step makes a self-signed pair for
# "localhost" and 127.0.0.1 with the openssl tool, once, in the build tree
# (never in the source tree): ${TESSARO_DEV_TLS_DIR}/tls_cert.pem and
# tls_key.pem, in the same base64 form. A "development" build keeps its
# built-in texts empty and reads those two files at run time; any other
# build without given texts carries the made pair as its built-in texts.

set(TESSARO_VERSION "" CACHE STRING
    "Program version, e.g. 12.18.0; \"development\" for builds without a release number; empty: the project version")
set(TESSARO_BUILD_KIND "" CACHE STRING "\"dev\" selects the development window title; empty in release builds")
set(TESSARO_UPCOMING_RELEASE "" CACHE STRING "Shown in the development window title")
set(TESSARO_LAUNCHER_VERSION "" CACHE STRING "Shown in the development window title")
set(TESSARO_TENANT "qvx" CACHE STRING "The tenant word")
set(TESSARO_APP_NAME "Tessaro" CACHE STRING "The product name")
set(TESSARO_TLS_CERT_PEM "" CACHE STRING "Base64 of the PEM certificate of the local HTTPS listener")
set(TESSARO_TLS_KEY_PEM "" CACHE STRING "Base64 of the PEM private key of the local HTTPS listener")
set(TESSARO_LOGS_SERVICE_API_KEY "" CACHE STRING "Key of the logs service")
# The distribution address template: its first "%s" takes the CDN label,
# whose own "%s" takes the tenant. Kept in the program only scrambled.
set(TESSARO_DIST_URL "" CACHE STRING "Distribution address template, e.g. https://%s.example.net")
set(TESSARO_IP_INFO_SERVICE_URL "https://ipinfo.tessaro.app" CACHE STRING
    "Public-IP service of the distribution address; empty: no lookup")
# The web application's host names in its deployments: the local servers
# admit each with https and http as a default origin.
set(TESSARO_WEB_APP_HOSTS
    "app.tessaro.example;app.dev.tessaro.example;app.staging-eu.tessaro.example;app.lt.tessaro.example;app.ft.tessaro.example;app.tessaro-cn.example;app.dev.tessaro-cn.example;app.staging-eu.tessaro-cn.example;tessaro.example;www.tessaro.example;beta.tessaro.example"
    CACHE STRING "Host names of the web application (a list), admitted as origins by the local servers")
mark_as_advanced(TESSARO_TLS_KEY_PEM TESSARO_LOGS_SERVICE_API_KEY)

set(TESSARO_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")
set(TESSARO_DEV_TLS_DIR "${PROJECT_BINARY_DIR}/tls")

set(bv_version "${TESSARO_VERSION}")
if(bv_version STREQUAL "")
  set(bv_version "${PROJECT_VERSION}")
endif()

# The development key pair, made once per build tree.
function(tessaro_make_dev_tls dir)
  if(EXISTS "${dir}/tls_cert.pem" AND EXISTS "${dir}/tls_key.pem")
    return()
  endif()
  find_program(OPENSSL_TOOL openssl)
  if(NOT OPENSSL_TOOL)
    message(FATAL_ERROR "the openssl tool is needed to make the development certificate (scripts/setup installs it)")
  endif()
  file(MAKE_DIRECTORY "${dir}")
  file(CHMOD "${dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  execute_process(
    COMMAND "${OPENSSL_TOOL}" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 3650
            -subj /CN=localhost -addext "subjectAltName=DNS:localhost,IP:127.0.0.1"
            -addext "basicConstraints=critical,CA:FALSE" -addext "extendedKeyUsage=serverAuth"
            -keyout "${dir}/key.pem.tmp" -out "${dir}/cert.pem.tmp"
    RESULT_VARIABLE made OUTPUT_QUIET ERROR_VARIABLE why)
  if(NOT made EQUAL 0)
    message(FATAL_ERROR "openssl could not make the development certificate: ${why}")
  endif()
  foreach(pair "cert.pem.tmp;tls_cert.pem" "key.pem.tmp;tls_key.pem")
    list(GET pair 0 from)
    list(GET pair 1 to)
    execute_process(COMMAND "${OPENSSL_TOOL}" base64 -A -in "${dir}/${from}" -out "${dir}/${to}"
                    RESULT_VARIABLE coded)
    file(REMOVE "${dir}/${from}")
    if(NOT coded EQUAL 0)
      message(FATAL_ERROR "openssl could not encode the development ${to}")
    endif()
    file(CHMOD "${dir}/${to}" PERMISSIONS OWNER_READ OWNER_WRITE)
  endforeach()
endfunction()

set(bv_cert "${TESSARO_TLS_CERT_PEM}")
set(bv_key "${TESSARO_TLS_KEY_PEM}")
if(bv_cert STREQUAL "" AND bv_key STREQUAL "")
  tessaro_make_dev_tls("${TESSARO_DEV_TLS_DIR}")
  if(NOT bv_version STREQUAL "development")
    file(READ "${TESSARO_DEV_TLS_DIR}/tls_cert.pem" bv_cert)
    file(READ "${TESSARO_DEV_TLS_DIR}/tls_key.pem" bv_key)
  endif()
endif()

# C++ string literal text of a value.
function(tessaro_cxx_literal out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(bv_text "// Written by cmake/build_values.cmake; do not edit.\n")
foreach(entry "VERSION;bv_version" "BUILD_KIND;TESSARO_BUILD_KIND" "UPCOMING_RELEASE;TESSARO_UPCOMING_RELEASE"
              "LAUNCHER_VERSION;TESSARO_LAUNCHER_VERSION" "TENANT;TESSARO_TENANT" "APP_NAME;TESSARO_APP_NAME"
              "TLS_CERT_PEM;bv_cert" "TLS_KEY_PEM;bv_key" "LOGS_SERVICE_API_KEY;TESSARO_LOGS_SERVICE_API_KEY"
              "DIST_URL;TESSARO_DIST_URL" "IP_INFO_SERVICE_URL;TESSARO_IP_INFO_SERVICE_URL")
  list(GET entry 0 name)
  list(GET entry 1 var)
  tessaro_cxx_literal(lit "${${var}}")
  string(APPEND bv_text "#define TESSARO_BV_${name} ${lit}\n")
endforeach()
file(MAKE_DIRECTORY "${TESSARO_GENERATED_DIR}")
file(CONFIGURE OUTPUT "${TESSARO_GENERATED_DIR}/build_values.inc" CONTENT "${bv_text}" @ONLY)
file(CHMOD "${TESSARO_GENERATED_DIR}/build_values.inc" PERMISSIONS OWNER_READ OWNER_WRITE)
