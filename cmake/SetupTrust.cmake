# Who may sign the product setups the installer runs as root: the maker's code-signing CA
# certificates (PEM, built in) and the publisher (the organisation the signer's certificate
# names). The system trust store plays no part. A build that names no CA refuses every setup.
#
# By default the build trusts the test CA it makes for the sample product (once per build tree,
# when configuring, under sample_product/test-ca), so the tests, the demo and a package built
# from the tree install the sample; a release names the maker's CA instead.

# installer_make_test_ca(<dir>): a test CA (ca.pem, ca.key) and a code-signing certificate it
# issued (codesign.pem, codesign.key, publisher "Lumarest") in dir, made once.
function(installer_make_test_ca dir)
  if(EXISTS ${dir}/ca.pem AND EXISTS ${dir}/codesign.pem AND EXISTS ${dir}/codesign.key)
    return()
  endif()
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DOPENSSL=${OPENSSL_PROGRAM} -DCA_DIR=${dir}
            -P ${PROJECT_SOURCE_DIR}/cmake/MakeTestCa.cmake
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "cannot make the test CA in ${dir}")
  endif()
endfunction()

set(INSTALLER_TEST_CA_DIR ${CMAKE_BINARY_DIR}/sample_product/test-ca)
set(default_signing_ca "")
if(INSTALLER_BUILD_UI)
  installer_make_test_ca(${INSTALLER_TEST_CA_DIR})
  set(default_signing_ca ${INSTALLER_TEST_CA_DIR}/ca.pem)
endif()
set(INSTALLER_SETUP_SIGNING_CA "${default_signing_ca}" CACHE FILEPATH
    "PEM file of the maker's code-signing CA certificate(s) setups must chain to (empty: none, every setup is refused)")
set(INSTALLER_SETUP_PUBLISHER "Lumarest" CACHE STRING
    "Organisation (O) the setup signer's certificate must name")

set(setup_signing_ca_pem "")
if(NOT INSTALLER_SETUP_SIGNING_CA STREQUAL "")
  if(NOT EXISTS ${INSTALLER_SETUP_SIGNING_CA})
    message(FATAL_ERROR "INSTALLER_SETUP_SIGNING_CA: no file ${INSTALLER_SETUP_SIGNING_CA}")
  endif()
  file(READ ${INSTALLER_SETUP_SIGNING_CA} setup_signing_ca_pem)
  if(NOT setup_signing_ca_pem MATCHES "-----BEGIN CERTIFICATE-----"
     OR setup_signing_ca_pem MATCHES "\\)pem\"")
    message(FATAL_ERROR "INSTALLER_SETUP_SIGNING_CA: ${INSTALLER_SETUP_SIGNING_CA} holds no PEM certificate")
  endif()
  # A changed or renewed certificate file is built in again.
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${INSTALLER_SETUP_SIGNING_CA})
else()
  message(STATUS "INSTALLER_SETUP_SIGNING_CA is empty: this installer refuses every setup")
endif()
if(INSTALLER_SETUP_PUBLISHER MATCHES "[\"\\\\\n]")
  message(FATAL_ERROR "INSTALLER_SETUP_PUBLISHER cannot hold quotation marks, backslashes or line ends")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/setup_trust.h.in ${CMAKE_BINARY_DIR}/generated/setup_trust.h
               @ONLY)
add_library(setup_trust INTERFACE)
target_include_directories(setup_trust INTERFACE ${CMAKE_BINARY_DIR}/generated)
