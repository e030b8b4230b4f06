// Appended signatures: every trust outcome with certificates made for the test, signing in
// place, and trust taken from the policy's anchors and publisher only (never the system store).
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/signature.h"
#include "platform/text.h"
#include "scoped_environment.h"
#include "test_support.h"

namespace {

using namespace platform;
namespace fs = std::filesystem;

// These deleters let unique_ptr release the OpenSSL objects through their own free functions, also
// when a failed assertion leaves a helper early.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

// A certificate with its private key. It can be moved but not copied, so helpers take it by
// reference or pointer and the test keeps the owner alive.
struct Identity {
  Key key;
  Certificate certificate;
};

// Describes a certificate for Issue. The defaults give a code-signing leaf that is valid now, and
// each setter changes one aspect and returns the spec, so a case spells out only what makes it
// different: Named("Old").Valid(-30, -1) has expired and is otherwise normal.
struct CertificateSpec {
  std::string name;
  std::string organisation = "Lumarest";  // empty: none in the subject
  bool authority = false;
  const char* extendedUsage = "codeSigning";  // nullptr: no extension
  const char* keyUsage = nullptr;             // nullptr: the usual one for a CA or a signer
  // Both limits are days counted from now. Starting a day back keeps a new certificate from being
  // too young because of a small clock difference.
  long validFromDays = -1;
  long validToDays = 365;

  // Also drops the extended usage, since a usage on a CA would restrict the certificates below it.
  // Usage therefore has to be called after this one, as the web-only intermediate does, or it is
  // lost.
  CertificateSpec& Authority() {
    authority = true;
    extendedUsage = nullptr;
    return *this;
  }
  CertificateSpec& Usage(const char* usage) {
    extendedUsage = usage;
    return *this;
  }
  CertificateSpec& KeyUsage(const char* usage) {
    keyUsage = usage;
    return *this;
  }
  CertificateSpec& Organisation(const std::string& name) {
    organisation = name;
    return *this;
  }
  CertificateSpec& Valid(long fromDays, long toDays) {
    validFromDays = fromDays;
    validToDays = toDays;
    return *this;
  }
};

CertificateSpec Named(const std::string& name) {
  CertificateSpec spec;
  spec.name = name;
  return spec;
}

// The context names the issuer and the subject, because some values are worked out from them: the
// key identifier "hash" comes from the subject's public key, which must already be set. A failed
// assertion returns from this function only, not from the test.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  ASSERT_NE(extension, nullptr) << value;
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate for a new key, issued by issuer (self-signed without one).
Identity Issue(const CertificateSpec& spec, const Identity* issuer = nullptr) {
  // Gives every certificate its own number. Signers are identified by issuer and serial, and the
  // outcome test has two leaves with the same name and issuer that only the serial tells apart.
  static long serial = 1;
  Identity made{Key(EVP_EC_gen("P-256")), Certificate(X509_new())};
  X509* certificate = made.certificate.get();
  // The field counts from zero, so 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Days become seconds relative to now: -30 days is -2592000 seconds.
  X509_gmtime_adj(X509_getm_notBefore(certificate), spec.validFromDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), spec.validToDays * 86400);
  X509_NAME* subject = X509_get_subject_name(certificate);
  // Leaves the entry out altogether rather than adding an empty one, which is the case of a signer
  // without an organisation.
  if (!spec.organisation.empty())
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(spec.organisation.c_str()),
                               -1, -1, 0);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(spec.name.c_str()), -1, -1, 0);
  // Without an issuer the certificate is its own. Its subject has to be complete by now, because
  // the next call copies the name.
  X509* issuerCertificate = issuer ? issuer->certificate.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuerCertificate));
  // Has to come before the extensions, as the subject key identifier is computed from this key.
  X509_set_pubkey(certificate, made.key.get());
  AddExtension(certificate, issuerCertificate, NID_basic_constraints,
               spec.authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
  // An explicit usage wins over the defaults, which let a CA sign certificates and a leaf sign
  // data.
  const char* keyUsage = spec.keyUsage    ? spec.keyUsage
                         : spec.authority ? "critical,keyCertSign,cRLSign"
                                          : "critical,digitalSignature";
  AddExtension(certificate, issuerCertificate, NID_key_usage, keyUsage);
  AddExtension(certificate, issuerCertificate, NID_subject_key_identifier, "hash");
  if (spec.extendedUsage)
    AddExtension(certificate, issuerCertificate, NID_ext_key_usage, spec.extendedUsage);
  // Comes last, because the signature covers all the fields and extensions set above.
  X509_sign(certificate, issuer ? issuer->key.get() : made.key.get(), EVP_sha256());
  return made;
}

void WritePem(const std::string& path, const Identity& identity) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  PEM_write_X509(file, identity.certificate.get());
  std::fclose(file);
}

// The same text that WritePem puts in a file, as a string for use in a policy. Several results can
// be joined to make a list of anchors.
std::string Pem(const Identity& identity) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, identity.certificate.get());
  char* data = nullptr;
  const long length = BIO_get_mem_data(memory, &data);
  // The data belongs to the BIO, so it is copied before the BIO is freed.
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(memory);
  return text;
}

// Writes the key unencrypted unless a cipher is given. With one, the key can only be read with a
// password, which is how the signing test gets a key that SignFile has to refuse.
void WriteKey(const std::string& path, const Identity& identity,
              const EVP_CIPHER* cipher = nullptr) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  static char password[] = "secret";
  PEM_write_PrivateKey(file, identity.key.get(), cipher, nullptr, 0, nullptr,
                       cipher ? password : nullptr);
  std::fclose(file);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string RandomBytes(std::size_t size) {
  // The fixed seed makes the content the same on every run, so a failure can be repeated.
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// Produces the four bytes of the length field in the signature trailer, highest first: 258 becomes
// 00 00 01 02.
std::string BigEndian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
          static_cast<char>(value >> 8), static_cast<char>(value)};
}

// The DER of a CMS, which is freed.
std::string DerOf(CMS_ContentInfo* cms) {
  // Starting from null makes OpenSSL allocate the buffer, which is then released with OPENSSL_free
  // once it has been copied.
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms, &der);
  std::string bytes(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  CMS_ContentInfo_free(cms);
  return bytes;
}

// The DER of a CMS made by CMS_sign with the flags, for blobs the signing tool never makes.
std::string CmsDer(const Identity& signer, const std::string& payload, unsigned flags) {
  // The BIO reads straight from payload without copying it, so payload has to live until the
  // signing is done.
  BIO* data = BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size()));
  // CMS_BINARY keeps OpenSSL from converting line ends, which would sign something other than the
  // payload's bytes. With no other flag the payload is embedded, CMS_DETACHED leaves it out, and
  // CMS_NOCERTS leaves out the signer's certificate.
  std::string bytes = DerOf(
      CMS_sign(signer.certificate.get(), signer.key.get(), nullptr, data, flags | CMS_BINARY));
  BIO_free(data);
  return bytes;
}

// The DER of a CMS signed by both identities.
std::string CmsDerOfSigners(const Identity& one, const Identity& other,
                            const std::string& payload) {
  BIO* data = BIO_new_mem_buf(payload.data(), static_cast<int>(payload.size()));
  // CMS_PARTIAL keeps the structure open, so that signers can be added one at a time before
  // CMS_final takes the payload and completes the signatures.
  CMS_ContentInfo* cms =
      CMS_sign(nullptr, nullptr, nullptr, nullptr, CMS_DETACHED | CMS_BINARY | CMS_PARTIAL);
  for (const Identity* signer : {&one, &other})
    CMS_add1_signer(cms, signer->certificate.get(), signer->key.get(), EVP_sha256(), CMS_BINARY);
  CMS_final(cms, data, nullptr, CMS_DETACHED | CMS_BINARY);
  BIO_free(data);
  return DerOf(cms);
}

// A CMS signed by both whose first SignerInfo is first's. DER sorts a SET OF by its encoding, so
// the order of signing does not decide it, but the length of each ECDSA signature (which varies)
// does when the issuers' names are as long as each other: signing again gives either order.
std::string CmsDerWithSignerFirst(const Identity& first, const Identity& second,
                                  const std::string& payload) {
  // The limit turns an order that never comes up into a test failure instead of an endless loop.
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::string der = CmsDerOfSigners(first, second, payload);
    // Parsing moves the pointer it is given, so it works on a separate cursor and der stays ready
    // to be returned.
    const auto* cursor = reinterpret_cast<const unsigned char*>(der.data());
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(der.size()));
    // A comparison of 0 means that the first SignerInfo names this certificate by its issuer and
    // serial or key identifier. A CMS that did not parse counts as the wrong order.
    const bool inOrder =
        cms && CMS_SignerInfo_cert_cmp(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0),
                                       first.certificate.get()) == 0;
    CMS_ContentInfo_free(cms);
    if (inOrder) return der;
  }
  ADD_FAILURE() << "no signing put the signers in the wanted order";
  return {};
}

// Builds the layout of a signed file by hand: the payload, the blob, the blob's size in four bytes
// and the magic. A three-byte blob gets the length 00 00 00 03. This lets a test append blobs that
// SignFile would not produce.
std::string Appended(const std::string& payload, const std::string& blob) {
  return payload + blob + BigEndian(static_cast<std::uint32_t>(blob.size())) +
         std::string(kSignatureMagic);
}

// Each test gets a temporary folder, a new root and a policy that trusts this root for the
// publisher Lumarest. A test normally makes a signer with Leaf, turns a payload into signed bytes
// with Signed or Appended, and passes them to Check. Files in the folder are reused, so a later
// call overwrites the ones before.
class SignatureTest : public ::testing::Test {
 protected:
  SignatureTest() : root_(Issue(Named("Lumarest Test Root").Authority())) {
    // The policy carries the anchor as text, so it does not depend on root_ or on a file.
    policy_.anchorsPem = Pem(root_);
    policy_.publisher = "Lumarest";
  }

  // Signs payload with the identity (and the carried chain) through SignFile; the signed bytes.
  std::string Signed(const std::string& payload, const Identity& signer,
                     const std::vector<const Identity*>& chain = {}) {
    WriteKey(dir_.file("signer.key"), signer);
    WritePem(dir_.file("signer.pem"), signer);
    std::vector<std::string> chainPaths;
    // Carried certificates are written as chain0.pem, chain1.pem and so on, and passed on in the
    // given order. The number is the count of paths before the new one is added.
    for (const Identity* extra : chain) {
      chainPaths.push_back(dir_.file("chain" + std::to_string(chainPaths.size()) + ".pem"));
      WritePem(chainPaths.back(), *extra);
    }
    WriteFile(dir_.file("payload"), payload);
    std::string error;
    EXPECT_TRUE(SignFile(dir_.file("payload"), dir_.file("signed"), dir_.file("signer.key"),
                         dir_.file("signer.pem"), chainPaths, &error))
        << error;
    return ReadFile(dir_.file("signed"));
  }

  // The result for the bytes as a file (by path and by descriptor) and from memory, which must
  // agree.
  TrustResult Check(const std::string& bytes, const SigningPolicy& policy) {
    // The same bytes go through all three ways of verifying, so a difference between them fails
    // whichever test is running. The descriptor is opened separately and stays the caller's to
    // close.
    WriteFile(dir_.file("checked"), bytes);
    const TrustResult fromFile = VerifyFileSignature(FromUtf8(dir_.file("checked")), policy);
    const int fd = open(dir_.file("checked").c_str(), O_RDONLY | O_CLOEXEC);
    const TrustResult fromDescriptor = VerifyFileSignature(fd, policy);
    close(fd);
    const TrustResult fromMemory = VerifySignedBytes(bytes, policy);
    for (const TrustResult& other : {fromDescriptor, fromMemory}) {
      EXPECT_EQ(fromFile.status, other.status);
      EXPECT_EQ(fromFile.lastError, other.lastError);
    }
    return fromFile;
  }
  TrustResult Check(const std::string& bytes) { return Check(bytes, policy_); }

  // Issues directly below the trusted root. With Authority in the spec, the result is an
  // intermediate and not a leaf.
  Identity Leaf(const CertificateSpec& spec) { return Issue(spec, &root_); }

  test_support::TempDir dir_;
  Identity root_;
  SigningPolicy policy_;
};

// Prints the codes in hexadecimal, the usual way to write HRESULTs; in decimal they would appear
// as negative numbers that are hard to look up.
void ExpectResult(const TrustResult& result, std::int32_t status, std::int32_t lastError,
                  const std::string& label) {
  EXPECT_EQ(result.status, status) << label << std::hex << " status 0x" << result.status;
  EXPECT_EQ(result.lastError, lastError)
      << label << std::hex << " last error 0x" << result.lastError;
}

// Changes one thing at a time about the signer, its certificate or the chain, while the payload
// stays intact, so each status can be put down to that one difference.
TEST_F(SignatureTest, SignerAndCertificateOutcomes) {
  const std::string payload = RandomBytes(300000);
  const Identity good = Leaf(Named("Lumarest Code Signing"));
  // As long a name as the root's, so that two signers of the two sort either way.
  const Identity other = Issue(Named("Lumarest Fake Root").Authority());
  // Issued by the trusted root, so a leaf below it is accepted when the intermediate is carried in
  // the signature and is untrusted when it is not.
  const Identity intermediate = Leaf(Named("Lumarest Intermediate").Authority());
  // Equal to good except for its key and serial. It serves once as a leaf that wrongly issues
  // another certificate, and once as a valid second signer.
  const Identity notAnAuthority = Leaf(Named("Lumarest Code Signing"));
  const Identity webOnlyAuthority =
      Leaf(Named("Lumarest Web Intermediate").Authority().Usage("serverAuth"));
  // A proper signer in every respect but its root, which the policy does not contain.
  const Identity foreign = Issue(Named("Foreign"), &other);

  const struct {
    const char* label;
    // A function, so each signature is made only when its case is checked. Signing in the table
    // itself would leave all files to the last case, as Signed reuses the same names.
    std::function<std::string()> make;
    std::int32_t status;
  } cases[] = {
      {"good", [&] { return Signed(payload, good); }, 0},
      {"empty payload", [&] { return Signed("", good); }, 0},
      {"intermediate carried",
       [&] { return Signed(payload, Issue(Named("Via"), &intermediate), {&intermediate}); }, 0},
      {"intermediate not carried",
       [&] { return Signed(payload, Issue(Named("Via"), &intermediate)); }, CERT_E_UNTRUSTEDROOT},
      {"other root", [&] { return Signed(payload, foreign); }, CERT_E_UNTRUSTEDROOT},
      {"self-signed", [&] { return Signed(payload, Issue(Named("Alone"))); }, CERT_E_UNTRUSTEDROOT},
      {"server usage", [&] { return Signed(payload, Leaf(Named("Web").Usage("serverAuth"))); },
       CERT_E_WRONG_USAGE},
      {"no extended usage", [&] { return Signed(payload, Leaf(Named("Plain").Usage(nullptr))); },
       CERT_E_WRONG_USAGE},
      {"expired", [&] { return Signed(payload, Leaf(Named("Old").Valid(-30, -1))); },
       CERT_E_EXPIRED},
      {"not yet valid", [&] { return Signed(payload, Leaf(Named("Young").Valid(2, 30))); },
       CERT_E_EXPIRED},
      {"no signer certificate",
       [&] { return Appended(payload, CmsDer(good, payload, CMS_DETACHED | CMS_NOCERTS)); },
       TRUST_E_NO_SIGNER_CERT},
      {"carried issuer is not a CA (a leaf issuing a leaf)",
       [&] { return Signed(payload, Issue(Named("Below"), &notAnAuthority), {&notAnAuthority}); },
       TRUST_E_BASIC_CONSTRAINTS},
      {"intermediate restricted to web servers",
       [&] {
         // The leaf has the code-signing usage itself, so the wrong usage can only come from the
         // restriction on the intermediate above it.
         return Signed(payload, Issue(Named("Via Web"), &webOnlyAuthority), {&webOnlyAuthority});
       },
       CERT_E_WRONG_USAGE},
      {"signer key for certificates only",
       [&] { return Signed(payload, Leaf(Named("Issuer Key").KeyUsage("critical,keyCertSign"))); },
       CERT_E_WRONG_USAGE},
      {"another organisation",
       [&] { return Signed(payload, Leaf(Named("Other Maker").Organisation("Lumarest Ltd"))); },
       TRUST_E_SUBJECT_NOT_TRUSTED},
      {"no organisation", [&] { return Signed(payload, Leaf(Named("Lumarest").Organisation(""))); },
       TRUST_E_SUBJECT_NOT_TRUSTED},
      {"two signers, the second untrusted",
       [&] { return Appended(payload, CmsDerWithSignerFirst(good, foreign, payload)); },
       CERT_E_UNTRUSTEDROOT},
      {"two signers, the first untrusted",
       [&] { return Appended(payload, CmsDerWithSignerFirst(foreign, good, payload)); },
       CERT_E_UNTRUSTEDROOT},
      {"two trusted signers",
       [&] { return Appended(payload, CmsDerOfSigners(good, notAnAuthority, payload)); }, 0},
  };
  // For these outcomes the status and the last error are the same code. The two differ only for
  // the malformed signatures of the next test.
  for (const auto& c : cases) ExpectResult(Check(c.make()), c.status, c.status, c.label);
}

// Separates three kinds of damage: no recognisable trailer, a trailer whose blob cannot be used,
// and a well-formed signature that does not match the payload.
TEST_F(SignatureTest, ChangedTruncatedAndDamagedFiles) {
  const std::string payload = RandomBytes(100000);
  const std::string good = Signed(payload, Leaf(Named("Lumarest Code Signing")));
  // What remains once the payload and the fixed trailer are taken away, so the cases below can aim
  // at the blob without knowing its size beforehand.
  const std::size_t blobSize = good.size() - payload.size() - kSignatureTrailerSize;
  // The offset just after the blob, where the length field begins; the byte before it is the last
  // of the blob.
  const std::size_t lengthAt = good.size() - kSignatureTrailerSize;
  // Returns a copy with the lowest bit of one byte flipped, which always differs from the
  // original.
  const auto changed = [&](std::size_t at) {
    std::string bytes = good;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  // Keeps the payload and the blob and replaces only the trailer. The blob is found by counting
  // back from the length field, so a length 10 too large starts inside the payload, and one 10 too
  // small starts inside the blob.
  const auto withLength = [&](std::uint32_t length) {
    return good.substr(0, lengthAt) + BigEndian(length) + std::string(kSignatureMagic);
  };
  // Each of these lacks the intact magic at its end, so it counts as unsigned. That includes a
  // signed file that lost its last byte, and one cut in the middle of the blob.
  const std::string notSigned[] = {"",
                                   "tiny",
                                   payload,
                                   good.substr(0, good.size() - 1),
                                   good.substr(0, payload.size() + blobSize / 2),
                                   changed(good.size() - 1)};
  for (const std::string& bytes : notSigned)
    ExpectResult(Check(bytes), TRUST_E_NOSIGNATURE, TRUST_E_NOSIGNATURE,
                 "size " + std::to_string(bytes.size()));

  const Identity signer = Leaf(Named("Lumarest Code Signing"));
  // The magic is present in all of these, but what stands before it is not a usable signature. The
  // status is still that of an unsigned file, and only the last error tells the two apart.
  const struct {
    const char* label;
    std::string bytes;
  } malformed[] = {
      {"length zero", withLength(0)},
      {"length beyond the file", withLength(static_cast<std::uint32_t>(good.size()))},
      {"length beyond the limit", withLength(kMaxSignatureBlobSize + 1)},
      {"length too long", withLength(static_cast<std::uint32_t>(blobSize + 10))},
      {"length too short", withLength(static_cast<std::uint32_t>(blobSize - 10))},
      {"blob header", changed(payload.size())},
      {"not a CMS", Appended(payload, std::string("\x02\x01\x05", 3))},
      {"content attached", Appended(payload, CmsDer(signer, payload, 0))},
  };
  for (const auto& c : malformed)
    ExpectResult(Check(c.bytes), TRUST_E_NOSIGNATURE, TRUST_E_SUBJECT_FORM_UNKNOWN, c.label);

  // The first, middle and last bytes, here 0, 50000 and 99999, show that the digest covers the
  // payload from end to end.
  for (const std::size_t at : {std::size_t(0), payload.size() / 2, payload.size() - 1})
    ExpectResult(Check(changed(at)), TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST,
                 "payload byte " + std::to_string(at));
  // The signature value closes the blob.
  ExpectResult(Check(changed(lengthAt - 1)), TRUST_E_BAD_DIGEST, TRUST_E_BAD_DIGEST, "signature");

  ExpectResult(VerifyFileSignature(FromUtf8(dir_.file("missing")), policy_), kHresultFileNotFound,
               kHresultFileNotFound, "missing file");
}

// Only the policy's certificates are anchors: a root the system store (SSL_CERT_FILE,
// SSL_CERT_DIR) trusts counts for nothing, and an anchor need not be self-signed.
TEST_F(SignatureTest, TrustComesFromThePolicyOnly) {
  // The signers below this root and below the policy's root have the same name and organisation,
  // so only the issuer can make the difference.
  const Identity other = Issue(Named("Other Root").Authority());
  const Identity intermediate = Leaf(Named("Lumarest Intermediate").Authority());
  const std::string payload = RandomBytes(1000);
  const std::string byRoot = Signed(payload, Leaf(Named("Lumarest Code Signing")));
  const std::string byOther = Signed(payload, Issue(Named("Lumarest Code Signing"), &other));
  const std::string viaIntermediate =
      Signed(payload, Issue(Named("Via"), &intermediate), {&intermediate});

  // The other root is in the system store, both as a file and in a hashed folder.
  test_support::TempDir store;
  WritePem(store.file("bundle.pem"), other);
  // OpenSSL looks up certificates in a folder by the hash of their subject: eight hex digits and
  // .0, which with the terminator take 11 of the 16 characters.
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(other.certificate.get()));
  WritePem(store.file(hashed), other);
  ScopedEnvironment system(
      {{"SSL_CERT_FILE", store.file("bundle.pem")}, {"SSL_CERT_DIR", store.path()}});

  // Fills in the usual publisher, so only the cases about the publisher have to name one.
  const auto policy = [](std::string anchors, std::string publisher = "Lumarest") {
    return SigningPolicy{std::move(anchors), std::move(publisher)};
  };
  const struct {
    const char* label;
    // Refers to one of the strings signed above, which outlive the table.
    const std::string& bytes;
    SigningPolicy policy;
    std::int32_t status;
  } cases[] = {
      {"root of the system store only", byOther, policy(Pem(root_)), CERT_E_UNTRUSTEDROOT},
      {"the maker's root", byRoot, policy(Pem(root_)), 0},
      {"no anchors", byRoot, policy(""), CERT_E_UNTRUSTEDROOT},
      {"anchors that are no certificates", byRoot, policy("not a certificate"),
       CERT_E_UNTRUSTEDROOT},
      {"one of two anchors", byOther, policy(Pem(root_) + Pem(other)), 0},
      {"an intermediate as the anchor", viaIntermediate, policy(Pem(intermediate)), 0},
      {"the intermediate's anchor, another signer", byRoot, policy(Pem(intermediate)),
       CERT_E_UNTRUSTEDROOT},
      {"no publisher", byRoot, policy(Pem(root_), ""), TRUST_E_SUBJECT_NOT_TRUSTED},
      {"a publisher's name in part", byRoot, policy(Pem(root_), "Luma"),
       TRUST_E_SUBJECT_NOT_TRUSTED},
  };
  for (const auto& c : cases) ExpectResult(Check(c.bytes, c.policy), c.status, c.status, c.label);
}

TEST_F(SignatureTest, SigningInPlaceKeepsTheModeAndRefusesBadKeys) {
  const Identity signer = Leaf(Named("Lumarest Code Signing"));
  WriteKey(dir_.file("key.pem"), signer);
  // SignFile has no parameter for a password, so a key encrypted this way is of no use to it.
  WriteKey(dir_.file("locked.pem"), signer, EVP_aes_128_cbc());
  WritePem(dir_.file("cert.pem"), signer);
  const std::string program = dir_.file("program");
  WriteFile(program, RandomBytes(5000));
  // A mode that a newly created file would hardly get by default, so finding it again after
  // signing shows that it was carried over.
  fs::permissions(program, fs::perms(0750));

  std::string error;
  // Source and destination are the same path, so the program has to be read completely before its
  // replacement takes the name.
  ASSERT_TRUE(SignFile(program, program, dir_.file("key.pem"), dir_.file("cert.pem"), {}, &error))
      << error;
  EXPECT_EQ(fs::status(program).permissions(), fs::perms(0750));
  ExpectResult(VerifyFileSignature(FromUtf8(program), policy_), 0, 0, "signed in place");

  const struct {
    // An empty chain means that none is passed. The cases are a missing key, an encrypted key, a
    // key file given as the certificate, and a chain file that is a program instead of a
    // certificate.
    std::string key, certificate, chain;
  } bad[] = {
      {dir_.file("absent.pem"), dir_.file("cert.pem"), ""},
      {dir_.file("locked.pem"), dir_.file("cert.pem"), ""},
      {dir_.file("key.pem"), dir_.file("key.pem"), ""},
      {dir_.file("key.pem"), dir_.file("cert.pem"), program},
  };
  for (const auto& c : bad) {
    // Cleared each time, so the message expected below has to come from this case and not from the
    // one before.
    error.clear();
    std::vector<std::string> chain;
    if (!c.chain.empty()) chain.push_back(c.chain);
    EXPECT_FALSE(SignFile(program, dir_.file("out"), c.key, c.certificate, chain, &error));
    EXPECT_FALSE(error.empty());
    // A refused signing must not leave an output file that could be taken for a signed one.
    EXPECT_FALSE(fs::exists(dir_.file("out")));
  }
  // Nothing but the files the test wrote is left behind.
  for (const auto& entry : fs::directory_iterator(dir_.path()))
    EXPECT_EQ(entry.path().filename().string().find(".signing-"), std::string::npos);
}

}  // namespace
