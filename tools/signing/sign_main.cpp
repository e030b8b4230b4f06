// lumarest-sign: signs a file the way the installer checks downloads (payload, detached CMS
// SignedData, its length, the magic line), or checks a signed file against a CA and publisher as
// the installer does. Makers sign their product installers with it; the build signs the sample
// product.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/signature.h"

namespace {

// A script can tell a mistyped command line (64) from a signature or file problem (1) by the exit
// code alone.
enum ExitCode { kExitDone = 0, kExitFailed = 1, kExitUsage = 64 };

constexpr const char* kUsage =
    R"(usage: lumarest-sign --key KEY --cert CERT [--chain PEM]... [--out OUTPUT] FILE
       lumarest-sign --verify FILE --ca PEM --publisher NAME

Signs FILE with the PEM private key KEY and its PEM certificate CERT and writes the signed file
to OUTPUT (default: FILE itself, replaced atomically with its mode kept). Each --chain adds the
certificates of a PEM file (intermediate authorities) to the signature. Encrypted keys are not
supported.

--verify checks FILE as the installer does: the digest, the signer's chain up to one of the
certificates of the PEM file --ca (the system trust store plays no part), the code-signing usage,
and NAME as the organisation of the signer's certificate. It prints the status (0 or an HRESULT
such as 0x800b0109) and the thread's last error.

exit codes:
  0   signed / the signature is valid and trusted
  1   signing failed / the signature is missing, invalid or not trusted
  64  bad command line
)";

// Reads the file in binary chunks of up to 4096 bytes and appends them to what text already holds.
// After a read error text keeps the part read so far, so the result has to be checked before text
// is used.
bool ReadText(const std::string& path, std::string* text) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, got);
  // fread returns 0 both at the end of the file and on an error, so ferror tells the two apart; it
  // has to be asked before fclose ends the stream's life.
  const bool read = !std::ferror(file);
  std::fclose(file);
  return read;
}

int Verify(const std::string& path, const std::string& caPath, const std::string& publisher) {
  platform::SigningPolicy policy;
  policy.publisher = publisher;
  // The PEM text becomes the policy's anchors without a look at its content: an empty file counts
  // as read, and the outcome is then up to VerifyFileSignature.
  if (!ReadText(caPath, &policy.anchorsPem)) {
    std::fprintf(stderr, "lumarest-sign: cannot read %s: %s\n", caPath.c_str(),
                 std::strerror(errno));
    return kExitFailed;
  }
  const platform::TrustResult result =
      platform::VerifyFileSignature(platform::FromNativePath(path), policy);
  // Printed for good and bad signatures alike. The exit code follows from status alone; lastError
  // is only shown.
  std::printf("status 0x%08x, last error 0x%08x\n", static_cast<unsigned>(result.status),
              static_cast<unsigned>(result.lastError));
  return result.status == 0 ? kExitDone : kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string key, certificate, output, input, verify, ca, publisher;
  std::vector<std::string> chain;
  // An option that takes a value matches only while another argument follows, and the extra ++i
  // then steps over that value. The next word is taken whatever it looks like, even if it starts
  // with two dashes.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--help") {
      std::fputs(kUsage, stdout);
      return kExitDone;
    } else if (argument == "--key" && hasValue) {
      key = argv[++i];
    } else if (argument == "--cert" && hasValue) {
      certificate = argv[++i];
    } else if (argument == "--chain" && hasValue) {
      chain.push_back(argv[++i]);
    } else if (argument == "--out" && hasValue) {
      output = argv[++i];
    } else if (argument == "--verify" && hasValue) {
      verify = argv[++i];
    } else if (argument == "--ca" && hasValue) {
      ca = argv[++i];
    } else if (argument == "--publisher" && hasValue) {
      publisher = argv[++i];
    } else if (argument.starts_with("--") || !input.empty()) {
      // Reached by an unknown option, by a known one that stands last without its value, and by a
      // second file name.
      std::fputs(kUsage, stderr);
      return kExitUsage;
    } else {
      input = argument;
    }
  }
  if (!verify.empty()) {
    // In this mode the file comes from --verify itself, so a separate FILE is refused, as are the
    // signing key and certificate.
    if (!input.empty() || !key.empty() || !certificate.empty() || ca.empty() || publisher.empty()) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    return Verify(verify, ca, publisher);
  }
  if (input.empty() || key.empty() || certificate.empty() || !ca.empty() || !publisher.empty()) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string error;
  // Without --out the input path is also the output path, which signs the file in place.
  if (!platform::SignFile(input, output.empty() ? input : output, key, certificate, chain,
                          &error)) {
    std::fprintf(stderr, "lumarest-sign: %s\n", error.c_str());
    return kExitFailed;
  }
  return kExitDone;
}
