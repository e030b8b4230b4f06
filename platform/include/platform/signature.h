// Code signatures appended to files, in place of Authenticode and WinVerifyTrust.
//
// A signed file is its payload, then a detached CMS SignedData (DER) over the payload, then the
// length of that blob as 4 bytes big-endian, then the line kSignatureMagic - the way signed
// kernel modules carry theirs. An ELF program stays runnable with its signature appended.
//
// Verification checks the payload's digest against the signature and, for every signer, its
// chain up to one of the certificates a SigningPolicy names (never the system trust store, so
// SSL_CERT_FILE and SSL_CERT_DIR play no part) at the current time, the code-signing usage along
// that chain, and the organisation its certificate names. There is no revocation check. The
// payload is read in pieces, never whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr std::string_view kSignatureMagic = "~Lumarest signature appended~\n";
// The blob is a few kilobytes (signer, chain, signature); anything far larger is not one.
inline constexpr std::uint32_t kMaxSignatureBlobSize = 1u << 20;

// Trust results as WinVerifyTrust reports them (HRESULTs).
constexpr std::int32_t AsHresult(std::uint32_t value) { return static_cast<std::int32_t>(value); }
inline constexpr std::int32_t TRUST_E_PROVIDER_UNKNOWN = AsHresult(0x800B0001);
inline constexpr std::int32_t TRUST_E_SUBJECT_FORM_UNKNOWN = AsHresult(0x800B0003);
inline constexpr std::int32_t TRUST_E_SUBJECT_NOT_TRUSTED = AsHresult(0x800B0004);
inline constexpr std::int32_t TRUST_E_NOSIGNATURE = AsHresult(0x800B0100);
inline constexpr std::int32_t CERT_E_EXPIRED = AsHresult(0x800B0101);
inline constexpr std::int32_t CERT_E_UNTRUSTEDROOT = AsHresult(0x800B0109);
inline constexpr std::int32_t CERT_E_CHAINING = AsHresult(0x800B010A);
inline constexpr std::int32_t CERT_E_WRONG_USAGE = AsHresult(0x800B0110);
inline constexpr std::int32_t TRUST_E_EXPLICIT_DISTRUST = AsHresult(0x800B0111);
inline constexpr std::int32_t TRUST_E_NO_SIGNER_CERT = AsHresult(0x80096002);
inline constexpr std::int32_t TRUST_E_CERT_SIGNATURE = AsHresult(0x80096004);
inline constexpr std::int32_t TRUST_E_BAD_DIGEST = AsHresult(0x80096010);
inline constexpr std::int32_t TRUST_E_BASIC_CONSTRAINTS = AsHresult(0x80096019);
inline constexpr std::int32_t CRYPT_E_SECURITY_SETTINGS = AsHresult(0x80092026);
// HRESULT_FROM_WIN32 of ERROR_FILE_NOT_FOUND and ERROR_READ_FAULT.
inline constexpr std::int32_t kHresultFileNotFound = AsHresult(0x80070002);
inline constexpr std::int32_t kHresultReadFault = AsHresult(0x8007001E);

struct TrustResult {
  std::int32_t status = 0;     // what WinVerifyTrust answers; 0: signed and trusted
  std::int32_t lastError = 0;  // the thread's last error after the call
};

// Whom a signature must come from.
struct SigningPolicy {
  // PEM certificates of the authorities a signer's chain must reach. Each one is an anchor,
  // self-signed or not; nothing else is trusted. None: no signature is trusted.
  std::string anchorsPem;
  // The organisation (O) the signer's certificate must name, exactly and once. Empty: no
  // signer qualifies.
  std::string publisher;
};

// Outcomes:
//   signed, digest right, chain to an anchor, code-signing usage, publisher   {0, 0}
//   no trailer                                     {TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE}
//   trailer or blob malformed (bad length, not a detached SignedData, trailing bytes)
//                                                  {TRUST_E_NOSIGNATURE,
//                                                  TRUST_E_SUBJECT_FORM_UNKNOWN}
//   payload changed, signature value wrong                    TRUST_E_BAD_DIGEST
//   no signer certificate in the blob                         TRUST_E_NO_SIGNER_CERT
//   chain reaches no anchor (or the policy names none)        CERT_E_UNTRUSTEDROOT
//   a certificate outside its validity period                 CERT_E_EXPIRED
//   a certificate's signature wrong                           TRUST_E_CERT_SIGNATURE
//   an issuer that is not a CA, or too deep below its limit   TRUST_E_BASIC_CONSTRAINTS
//   other chain faults                                        CERT_E_CHAINING
//   signer without the code-signing extended key usage (or its key not for signatures), or a
//   CA of its chain restricted to other usages               CERT_E_WRONG_USAGE
//   signer's organisation not the policy's publisher          TRUST_E_SUBJECT_NOT_TRUSTED
//   file missing / unreadable                                 kHresultFileNotFound /
//   kHresultReadFault
// Every signer of the blob must pass. For every failure but the first two rows lastError equals
// status.
//
// The file open on fd (a regular file; read with pread, neither moved nor closed).
TrustResult VerifyFileSignature(int fd, const SigningPolicy& policy);
// The same for the file at path.
TrustResult VerifyFileSignature(const std::wstring& path, const SigningPolicy& policy);
// The same for a signed file held in memory (tests, the fuzzer).
TrustResult VerifySignedBytes(std::string_view file, const SigningPolicy& policy);

enum class TrailerState : std::uint8_t { Signed, Unsigned, Malformed };
struct SignatureLocation {
  std::uint64_t payloadSize = 0;
  std::uint32_t blobSize = 0;
};
inline constexpr std::size_t kSignatureTrailerSize = 4 + kSignatureMagic.size();
// Finds the parts of a file of fileSize bytes from its last min(fileSize, kSignatureTrailerSize)
// bytes: Unsigned without the magic line, Malformed when the length cannot be right.
TrailerState LocateSignature(std::uint64_t fileSize, std::string_view lastBytes,
                             SignatureLocation* location);

// Signs inputPath with the PEM private key and certificate (chainPaths: PEM files of further
// certificates to carry, such as intermediates) and writes payload + signature to outputPath
// (which may be inputPath; it is replaced atomically and keeps the input's mode). False with a
// message in *error on failure. Encrypted keys are refused, not prompted for.
bool SignFile(const std::string& inputPath, const std::string& outputPath,
              const std::string& keyPath, const std::string& certificatePath,
              const std::vector<std::string>& chainPaths, std::string* error);

}  // namespace platform
