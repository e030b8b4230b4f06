/*
 * Signs files and checks their signatures with OpenSSL's CMS functions. A signed file is the
 * payload, a detached DER blob, the blob's length and a closing magic, so a reader starts from the
 * end. Signing builds the blob from the input and writes these parts to a temporary file that then
 * replaces the output. Checking locates the blob, verifies the payload against it, and then tests
 * each signer's chain, usage and publisher; the first failure decides the result. Files and memory
 * buffers share this path through a common source interface.
 */
#include "platform/signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/paths.h"

namespace platform {
namespace {

// Turns a free function into a stateless deleter type, so the smart pointers below stay the size
// of a raw pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* object) const {
    Free(object);
  }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContextPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;

// Releases the certificates along with the stack, for stacks that hold their own references.
// FreeStack below releases the stack alone, for certificates that belong to another object; mixing
// them up would free twice or leak.
void FreeCertificates(STACK_OF(X509) * certificates) { sk_X509_pop_free(certificates, X509_free); }
void FreeStack(STACK_OF(X509) * certificates) { sk_X509_free(certificates); }
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), Deleter<FreeCertificates>>;
using BorrowedCertificatesPtr = std::unique_ptr<STACK_OF(X509), Deleter<FreeStack>>;

// Random access to the bytes of a signed file.
class SignedSource {
 public:
  virtual ~SignedSource() = default;
  virtual std::uint64_t size() const = 0;
  // Exactly length bytes at offset, or false.
  virtual bool read(std::uint64_t offset, char* buffer, std::size_t length) = 0;
};

// Reads a file open on a descriptor that someone else owns.
class FileSource final : public SignedSource {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, char* buffer, std::size_t length) override {
    while (length > 0) {
      // pread leaves the descriptor's own file position untouched, so the owner's reads are not
      // disturbed. It may return fewer bytes than asked, hence the loop.
      const ssize_t got = pread(fd_, buffer, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended before length bytes were read, for example because it shrank
      // after its size was taken.
      if (got <= 0) return false;
      buffer += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public SignedSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  bool read(std::uint64_t offset, char* buffer, std::size_t length) override {
    // Subtracting instead of adding offset and length keeps the test from overflowing; the first
    // half ensures that the subtraction can't wrap.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return false;
    std::memcpy(buffer, bytes_.data() + offset, length);
    return true;
  }

 private:
  // Only a view: the caller's bytes must stay in place as long as the source is used.
  std::string_view bytes_;
};

// A read-only BIO over the payload part of a source, so OpenSSL digests it piece by piece.
struct PayloadReader {
  SignedSource* source;
  // The first offset past the payload. Reads stop here, so the blob and the trailer are never
  // digested.
  std::uint64_t end;
  std::uint64_t offset = 0;
  // Lets Verify tell a read error from a wrong digest, since CMS_verify fails the same way for
  // both.
  bool failed = false;
};

int ReadPayload(BIO* bio, char* out, int length) {
  auto* reader = static_cast<PayloadReader*>(BIO_get_data(bio));
  const std::uint64_t left = reader->end - reader->offset;
  const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
  // Zero reports the end of the payload to OpenSSL; with 10 bytes left and a request for 4096, the
  // call delivers 10 and the next one gets here.
  if (count == 0) return 0;
  if (!reader->source->read(reader->offset, out, count)) {
    reader->failed = true;
    return -1;
  }
  reader->offset += count;
  return static_cast<int>(count);
}

long PayloadControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int CreatePayloadBio(BIO* bio) {
  // OpenSSL refuses to read from a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* PayloadMethod() {
  // Built once, on first use, and kept for the life of the process; C++ makes this initialisation
  // safe between threads.
  static BIO_METHOD* method = [] {
    BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "payload");
    BIO_meth_set_read(created, ReadPayload);
    BIO_meth_set_ctrl(created, PayloadControl);
    BIO_meth_set_create(created, CreatePayloadBio);
    return created;
  }();
  return method;
}

TrustResult Failure(std::int32_t status) { return {status, status}; }

// Folds OpenSSL's chain errors into a few status codes; whatever is not listed becomes the general
// CERT_E_CHAINING.
std::int32_t ChainStatus(int error) {
  switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CERT_E_EXPIRED;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CERT_E_UNTRUSTEDROOT;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
      return TRUST_E_CERT_SIGNATURE;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
      return TRUST_E_BASIC_CONSTRAINTS;
    default:
      return CERT_E_CHAINING;
  }
}

// The code-signing purpose: the signer's extended key usage lists code signing and its key usage,
// when restricted, allows signatures; a CA whose extended key usage is restricted allows code
// signing (or any usage).
bool AllowsCodeSigning(X509* certificate, bool isSigner) {
  const std::uint32_t flags = X509_get_extension_flags(certificate);
  const bool restricted = (flags & EXFLAG_XKUSAGE) != 0;
  const std::uint32_t usages = X509_get_extended_key_usage(certificate);
  // An issuer without the extension passes, and one limited to other usages fails. The signer is
  // held to more: a missing extension or "any usage" alone is not enough.
  if (!isSigner) return !restricted || (usages & (XKU_CODE_SIGN | XKU_ANYEKU)) != 0;
  if (!restricted || (usages & XKU_CODE_SIGN) == 0) return false;
  return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE);
}

// Whether the certificate's subject names the publisher as its one organisation.
bool NamesPublisher(X509* certificate, const std::string& publisher) {
  if (publisher.empty()) return false;
  const X509_NAME* subject = X509_get_subject_name(certificate);
  const int at = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
  // The second lookup continues after the first match, so a subject with two organisation entries
  // is refused rather than judged by one of them.
  if (at < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationName, at) >= 0) return false;
  unsigned char* text = nullptr;
  const int length =
      ASN1_STRING_to_UTF8(&text, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  if (length < 0) return false;
  // The name is converted to UTF-8 first, so its encoding in the certificate does not matter, but
  // the comparison is exact, including case and spaces.
  const bool same = std::string_view(reinterpret_cast<const char*>(text),
                                     static_cast<std::size_t>(length)) == publisher;
  OPENSSL_free(text);
  return same;
}

// A store that trusts the policy's certificates and nothing else (no default paths), each one an
// anchor whether self-signed or not. Null when the policy names no certificate.
StorePtr AnchorStore(const std::string& anchorsPem) {
  StorePtr store(X509_STORE_new());
  BioPtr pem(BIO_new_mem_buf(anchorsPem.data(), static_cast<int>(anchorsPem.size())));
  if (!store || !pem) return nullptr;
  int anchors = 0;
  while (X509* certificate = PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr)) {
    // The store takes its own reference, so the certificate is released here whether or not it was
    // added.
    if (X509_STORE_add_cert(store.get(), certificate) == 1) ++anchors;
    X509_free(certificate);
  }
  ERR_clear_error();  // the end of the text reads as an error
  if (anchors == 0) return nullptr;
  // Without this flag OpenSSL accepts only a self-signed certificate as the end of a chain, and an
  // intermediate named by the policy would not work as an anchor.
  X509_STORE_set_flags(store.get(), X509_V_FLAG_PARTIAL_CHAIN);
  return store;
}

// The signer's chain to an anchor, the code-signing purpose along it and the publisher; 0 when
// all are right.
std::int32_t CheckSigner(X509* signer, STACK_OF(X509) * carried, X509_STORE* store,
                         const std::string& publisher) {
  StoreContextPtr context(X509_STORE_CTX_new());
  // The carried certificates only help to build the chain; trust comes from the store alone.
  if (!context || X509_STORE_CTX_init(context.get(), store, signer, carried) != 1)
    return CERT_E_CHAINING;
  // No other time is set, so validity is checked against the present: a signature stops passing
  // once a certificate in its chain expires.
  if (X509_verify_cert(context.get()) != 1)
    return ChainStatus(X509_STORE_CTX_get_error(context.get()));
  // The chain belongs to the context and is not freed here. Index 0 is the signer and the rest are
  // its issuers, which is why only i == 0 gets the signer's rules.
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    if (!AllowsCodeSigning(sk_X509_value(chain, i), i == 0)) return CERT_E_WRONG_USAGE;
  }
  return NamesPublisher(signer, publisher) ? 0 : TRUST_E_SUBJECT_NOT_TRUSTED;
}

bool LacksSignerCertificate() {
  // Takes errors off the queue, oldest first, so it must run right after CMS_verify fails and
  // before anything clears the queue.
  while (const unsigned long error = ERR_get_error()) {
    const int reason = ERR_GET_REASON(error);
    if (reason == CMS_R_SIGNER_CERTIFICATE_NOT_FOUND || reason == CMS_R_NO_SIGNERS) return true;
  }
  return false;
}

TrustResult Verify(SignedSource& source, const SigningPolicy& policy) {
  const TrustResult malformed{TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN};
  const std::uint64_t size = source.size();
  // A file shorter than the trailer is read whole, and LocateSignature then reports it as
  // unsigned.
  std::string tail(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSignatureTrailerSize)),
                   '\0');
  if (!source.read(size - tail.size(), tail.data(), tail.size())) return Failure(kHresultReadFault);
  SignatureLocation location;
  switch (LocateSignature(size, tail, &location)) {
    case TrailerState::Unsigned:
      return {TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE};
    case TrailerState::Malformed:
      return malformed;
    case TrailerState::Signed:
      break;
  }

  // LocateSignature has already capped blobSize, so a forged length can't cause a huge allocation.
  std::string blob(location.blobSize, '\0');
  if (!source.read(location.payloadSize, blob.data(), blob.size()))
    return Failure(kHresultReadFault);
  const auto* cursor = reinterpret_cast<const unsigned char*>(blob.data());
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(blob.size())));
  // The decoder moves cursor past what it parsed, so this also refuses extra bytes after the DER
  // structure. The content must be detached, because the payload comes from the file and not from
  // the blob, and at least one signer is required.
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(blob.data()) + blob.size() ||
      OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
      CMS_is_detached(cms.get()) != 1 ||
      sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) <= 0)
    return malformed;

  // The BIO keeps a bare pointer to reader, which is declared first and so outlives it.
  PayloadReader reader{&source, location.payloadSize};
  BioPtr payload(BIO_new(PayloadMethod()));
  if (!payload) return Failure(TRUST_E_PROVIDER_UNKNOWN);
  BIO_set_data(payload.get(), &reader);
  // This step proves only that the payload matches the signatures. Certificate checks are switched
  // off here because CheckSigner makes them below with the policy's anchors.
  if (CMS_verify(cms.get(), nullptr, nullptr, payload.get(), nullptr,
                 CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    if (reader.failed) return Failure(kHresultReadFault);
    return Failure(LacksSignerCertificate() ? TRUST_E_NO_SIGNER_CERT : TRUST_E_BAD_DIGEST);
  }

  const StorePtr store = AnchorStore(policy.anchorsPem);
  if (!store) return Failure(CERT_E_UNTRUSTEDROOT);
  // The signers belong to cms, so only the stack is freed; CMS_get1_certs hands out references of
  // its own, hence the other pointer type.
  BorrowedCertificatesPtr signers(CMS_get0_signers(cms.get()));
  CertificatesPtr carried(CMS_get1_certs(cms.get()));
  // Each signer must pass, so one good signature does not make up for a bad one beside it.
  for (int i = 0; signers && i < sk_X509_num(signers.get()); ++i) {
    if (const std::int32_t status = CheckSigner(sk_X509_value(signers.get(), i), carried.get(),
                                                store.get(), policy.publisher))
      return Failure(status);
  }
  return {0, 0};
}

// Keeps OpenSSL's per-thread error queue from outliving one call.
template <class Body>
TrustResult WithCleanErrors(Body body) {
  ERR_clear_error();
  const TrustResult result = body();
  ERR_clear_error();
  return result;
}

// With no password given, an encrypted key fails to load instead of making OpenSSL prompt on the
// terminal.
int RefusePassword(char*, int, int, void*) { return -1; }

std::string OpenSslError(const std::string& what) {
  std::string text = what;
  // The last error is the most recent one; the queue is then emptied so that a later message can't
  // pick up an old reason.
  if (const unsigned long error = ERR_peek_last_error()) {
    char reason[256];
    ERR_error_string_n(error, reason, sizeof reason);
    text += ": ";
    text += reason;
  }
  ERR_clear_error();
  return text;
}

bool WriteAll(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, data, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
  }
  return true;
}

bool CopyFile(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (!WriteAll(to, buffer, static_cast<std::size_t>(got))) return false;
  }
}

std::string SignatureBlob(const std::string& inputPath, const std::string& keyPath,
                          const std::string& certificatePath,
                          const std::vector<std::string>& chainPaths, std::string* error) {
  const auto fail = [error](std::string message) {
    *error = std::move(message);
    return std::string();
  };
  BioPtr keyFile(BIO_new_file(keyPath.c_str(), "r"));
  KeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, RefusePassword, nullptr)
                     : nullptr);
  if (!key) return fail(OpenSslError("cannot read the key " + keyPath));
  BioPtr certificateFile(BIO_new_file(certificatePath.c_str(), "r"));
  CertificatePtr certificate(
      certificateFile ? PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr)
                      : nullptr);
  if (!certificate) return fail(OpenSslError("cannot read the certificate " + certificatePath));
  CertificatesPtr chain(sk_X509_new_null());
  for (const std::string& path : chainPaths) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    int count = 0;
    // Each file may hold several certificates. The chain stack takes ownership of each one, and a
    // file that yields none is an error.
    while (X509* extra =
               file ? PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr) : nullptr) {
      sk_X509_push(chain.get(), extra);
      ++count;
    }
    if (count == 0) return fail(OpenSslError("no certificate in " + path));
    ERR_clear_error();  // the end of the file reads as an error
  }

  BioPtr input(BIO_new_file(inputPath.c_str(), "rb"));
  if (!input) return fail(OpenSslError("cannot read " + inputPath));
  // Detached keeps the payload out of the blob, and binary stops OpenSSL from rewriting line
  // endings, which would change the digest. Verify expects both.
  CmsPtr cms(
      CMS_sign(certificate.get(), key.get(), chain.get(), input.get(), CMS_DETACHED | CMS_BINARY));
  if (!cms) return fail(OpenSslError("signing failed"));
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) return fail(OpenSslError("cannot encode the signature"));
  std::string blob(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  // The same limit as in LocateSignature, so that signing does not produce a file that checking
  // would call malformed.
  if (blob.size() > kMaxSignatureBlobSize) return fail("the signature is too large");
  return blob;
}

}  // namespace

// Works out the layout from the end of the file without reading it. lastBytes must hold at least
// the trailer and may hold more; location is filled in only for Signed.
TrailerState LocateSignature(std::uint64_t fileSize, std::string_view lastBytes,
                             SignatureLocation* location) {
  if (fileSize < kSignatureTrailerSize || lastBytes.size() < kSignatureTrailerSize)
    return TrailerState::Unsigned;
  const std::string_view trailer = lastBytes.substr(lastBytes.size() - kSignatureTrailerSize);
  // Without the magic the file is merely unsigned; once the magic is there, a bad length makes it
  // malformed instead.
  if (trailer.substr(4) != kSignatureMagic) return TrailerState::Unsigned;
  std::uint32_t blobSize = 0;
  // The length is big-endian: bytes 00 00 10 00 give 4096. The cast matters because a negative
  // char would set the upper bits.
  for (int i = 0; i < 4; ++i) blobSize = (blobSize << 8) | static_cast<unsigned char>(trailer[i]);
  if (blobSize == 0 || blobSize > kMaxSignatureBlobSize ||
      blobSize > fileSize - kSignatureTrailerSize)
    return TrailerState::Malformed;
  location->blobSize = blobSize;
  // With 10000 bytes before the trailer and a blob of 4096, the payload is the first 5904 bytes.
  // The check above keeps this from going below zero.
  location->payloadSize = fileSize - kSignatureTrailerSize - blobSize;
  return TrailerState::Signed;
}

TrustResult VerifyFileSignature(int fd, const SigningPolicy& policy) {
  struct stat info {};
  // Only a regular file has a dependable size and can be read at any offset, so pipes and devices
  // are refused. The descriptor stays open for the caller.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return Failure(kHresultReadFault);
  FileSource source(fd, static_cast<std::uint64_t>(info.st_size));
  return WithCleanErrors([&] { return Verify(source, policy); });
}

TrustResult VerifyFileSignature(const std::wstring& path, const SigningPolicy& policy) {
  const int fd = open(ToNativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failure(errno == ENOENT ? kHresultFileNotFound : kHresultReadFault);
  const TrustResult result = VerifyFileSignature(fd, policy);
  close(fd);
  return result;
}

TrustResult VerifySignedBytes(std::string_view file, const SigningPolicy& policy) {
  MemorySource source(file);
  return WithCleanErrors([&] { return Verify(source, policy); });
}

bool SignFile(const std::string& inputPath, const std::string& outputPath,
              const std::string& keyPath, const std::string& certificatePath,
              const std::vector<std::string>& chainPaths, std::string* error) {
  // Clears errors left by earlier OpenSSL use on this thread, which could otherwise end up in this
  // call's message.
  ERR_clear_error();
  const std::string blob = SignatureBlob(inputPath, keyPath, certificatePath, chainPaths, error);
  if (blob.empty()) return false;

  const int input = open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (input < 0 || fstat(input, &info) != 0) {
    if (input >= 0) close(input);
    *error = "cannot read " + inputPath + ": " + std::strerror(errno);
    return false;
  }
  // The temporary file sits in the output's directory because rename works only within one file
  // system. Readers of outputPath see either the old file or the complete new one.
  std::string temporary = outputPath + ".signing-XXXXXX";
  const int output = mkostemp(temporary.data(), O_CLOEXEC);
  if (output < 0) {
    close(input);
    *error = "cannot create a file beside " + outputPath + ": " + std::strerror(errno);
    return false;
  }
  const std::uint32_t size = static_cast<std::uint32_t>(blob.size());
  // The mirror of the loop in LocateSignature: 4096 is written as 00 00 10 00.
  const char length[4] = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                          static_cast<char>(size >> 8), static_cast<char>(size)};
  // The order of the writes is the file format. mkostemp creates a file that only its owner can
  // use, so the input's mode is copied, and fsync puts the data on disk before the rename makes it
  // visible.
  const bool written = CopyFile(input, output) && WriteAll(output, blob.data(), blob.size()) &&
                       WriteAll(output, length, sizeof length) &&
                       WriteAll(output, kSignatureMagic.data(), kSignatureMagic.size()) &&
                       fchmod(output, info.st_mode & 07777) == 0 && fsync(output) == 0;
  // Saved at once, because the calls to close below may change errno.
  const int writeError = errno;
  close(input);
  if (close(output) != 0 || !written || rename(temporary.c_str(), outputPath.c_str()) != 0) {
    *error = "cannot write " + outputPath + ": " + std::strerror(written ? errno : writeError);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
