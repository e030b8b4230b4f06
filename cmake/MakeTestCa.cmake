# Makes a test CA and a code-signing certificate issued by it in CA_DIR with the openssl
# program OPENSSL. Keys are EC P-256 and readable by their owner only.
file(MAKE_DIRECTORY ${CA_DIR})
file(WRITE ${CA_DIR}/codesign.ext
  "basicConstraints=critical,CA:FALSE\n"
  "keyUsage=critical,digitalSignature\n"
  "extendedKeyUsage=codeSigning\n"
  "subjectKeyIdentifier=hash\n"
  "authorityKeyIdentifier=keyid\n")
function(run)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${CA_DIR}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGV0} failed: ${errors}")
  endif()
endfunction()
run(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem
    -days 3650 -subj "/O=Lumarest/CN=Lumarest Test Code Signing CA"
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
run(req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout codesign.key
    -out codesign.csr -subj "/O=Lumarest/CN=Lumarest Test Code Signing")
string(RANDOM LENGTH 12 ALPHABET 0123456789 serial)
run(x509 -req -in codesign.csr -CA ca.pem -CAkey ca.key -set_serial 1${serial} -days 825
    -extfile codesign.ext -out codesign.pem)
file(CHMOD ${CA_DIR}/ca.key ${CA_DIR}/codesign.key PERMISSIONS OWNER_READ OWNER_WRITE)
file(REMOVE ${CA_DIR}/codesign.csr ${CA_DIR}/codesign.ext)
