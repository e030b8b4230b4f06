// Feeds arbitrary bytes to the signature reader (trailer, length, CMS blob): it must answer one
// of its statuses without crashing, and never call a file signed that has no intact trailer.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/signature.h"

namespace {

void Check(const std::string& file) {
  const platform::TrustResult result = platform::VerifySignedBytes(file, {});
  platform::SignatureLocation location;
  const std::string_view tail = std::string_view(file).substr(
      file.size() - std::min(file.size(), platform::kSignatureTrailerSize));
  const platform::TrailerState state = platform::LocateSignature(file.size(), tail, &location);
  if (state != platform::TrailerState::Signed && result.status != platform::TRUST_E_NOSIGNATURE)
    std::abort();
  if (state == platform::TrailerState::Signed &&
      location.payloadSize + location.blobSize + platform::kSignatureTrailerSize != file.size())
    std::abort();
}

}  // namespace

// Each input is tried as a whole file and, so that mutations reach the CMS reader, as a blob
// framed by a correct trailer after a payload whose length is the input's first byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  if (size < 2) return 0;
  const std::size_t payloadSize = std::min<std::size_t>(data[0], size - 2);
  const std::string payload = bytes.substr(1, payloadSize);
  const std::string blob = bytes.substr(1 + payloadSize);
  const auto length = static_cast<std::uint32_t>(blob.size());
  const char big[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                       static_cast<char>(length >> 8), static_cast<char>(length)};
  Check(payload + blob + std::string(big, 4) + std::string(platform::kSignatureMagic));
  return 0;
}
