#include "product_services.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "platform/elf_version.h"

namespace test_support {

ServiceFault ServiceFaultNamed(const std::string& name) {
  if (name == "none") return ServiceFault::kNone;
  if (name == "signature") return ServiceFault::kSignature;
  if (name == "digest") return ServiceFault::kDigest;
  if (name == "stall") return ServiceFault::kStall;
  throw std::invalid_argument("no service fault named '" + name + "'");
}

ProductServices::ProductServices(const SampleProduct& sample, const ServiceOptions& options)
    : fault_(options.fault),
      signedSetup_(sample.signedSetup),
      crawl_(options.crawl),
      processName_(options.processName) {
  const ServiceFault fault = options.fault;
  std::vector<std::string> standInArguments;
  if (!options.recordFile.empty()) standInArguments = {"--record", options.recordFile};
  standIn_ = std::make_unique<ServiceStandIn>(standInArguments);
  nginx_ = std::make_unique<NginxServer>();

  const std::string served =
      fault == ServiceFault::kSignature ? sample.unsignedSetup : sample.signedSetup;
  std::filesystem::copy_file(served, nginx_->root() + "/" + kSetupName);
  servedMd5_ = Md5Sum(served);
  if (servedMd5_.empty()) throw std::runtime_error("cannot read the sample setup " + served);
  // This has to precede the configuration: setupUrl() names the fault server only once
  // faultServer_ is set, and would give nginx's address before that.
  if (fault == ServiceFault::kStall) {
    faultServer_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "python3", SourceDir() + "/tests/download/fault_server.py", served});
    const std::string port = faultServer_->readLine(60000);
    if (port.empty()) throw std::runtime_error("the fault server did not announce its port");
    faultServerBase_ = "http://127.0.0.1:" + port;
  }

  // The configured version is the setup's own: an older one is refused as a rollback.
  const std::optional<platform::FileVersion> stamp = platform::ReadElfFileVersion(served);
  if (!stamp) throw std::runtime_error("the sample setup carries no version stamp: " + served);
  for (const std::uint16_t number : *stamp)
    softwareVersion_ += (softwareVersion_.empty() ? "" : ".") + std::to_string(number);

  // A digest that is not the file's: the same length, every digit moved on by one.
  std::string configuredMd5 = servedMd5_;
  if (fault == ServiceFault::kDigest) {
    // The digits wrap within lower-case hexadecimal: "09af" becomes "1ab0". As each digit changes,
    // the result can't equal the real digest.
    for (char& digit : configuredMd5) digit = digit == 'f' ? '0' : digit == '9' ? 'a' : digit + 1;
  }
  // With the unsigned setup served, the signed one's digest is the other one accepted (mend()).
  const std::string md5Extra = fault == ServiceFault::kSignature ? Md5Sum(sample.signedSetup) : "";
  // Both addresses are the same, so an installer that falls back to the second one meets the same
  // fault. mend() sends no new configuration, which is why Md5_extra must already be in this one.
  nlohmann::json product = {{"Download_url", setupUrl()},
                            {"Extra_download_url", setupUrl()},
                            {"Md5", configuredMd5},
                            {"Md5_extra", md5Extra},
                            {"Software_version", softwareVersion_},
                            {"Filesize", std::to_string(std::filesystem::file_size(served))}};
  // A speed test would see the stalling server move nothing and choose no address at all; the
  // first address is taken without one.
  if (fault == ServiceFault::kStall) product["Downloader_type"] = "1";
  if (!processName_.empty()) product["Process_name"] = processName_;
  standIn_->updateSettings(nlohmann::json{{"product", product}}.dump());
}

// With kNone and kDigest this does nothing. It can be const because it changes the served file or
// the fault server's state, not a member.
void ProductServices::mend() const {
  if (fault_ == ServiceFault::kSignature) {
    // The unsigned setup already has this name, and copy_file would throw without
    // overwrite_existing.
    std::filesystem::copy_file(signedSetup_, nginx_->root() + "/" + kSetupName,
                               std::filesystem::copy_options::overwrite_existing);
  } else if (fault_ == ServiceFault::kStall) {
    if (HttpRequest("GET", faultServerBase_ + "/mend").first != 200)
      throw std::runtime_error("the fault server did not mend");
  }
}

std::string ProductServices::setupUrl() const {
  // A stall takes precedence over crawl_, and its address is plain HTTP, so the test CA plays no
  // part in that download.
  if (faultServer_) return faultServerBase_ + "/stall/" + kSetupName;
  return nginx_->httpsUrl(std::string(crawl_ ? "/crawl/" : "/") + kSetupName);
}

std::vector<std::string> ProductServices::environment() const {
  std::vector<std::string> environment = standIn_->environment();
  environment.push_back("SSL_CERT_FILE=" + nginx_->caCertificate());
  // This is the same value as Process_name in the configuration, so the sample program and the
  // configuration agree on the name. When it is empty, both are left out.
  if (!processName_.empty()) environment.push_back("LUMAREST_SAMPLE_PROCESS_NAME=" + processName_);
  return environment;
}

}  // namespace test_support
