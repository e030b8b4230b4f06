// The maker's side of an installation, on loopback: the stand-in of the maker's services
// (configuration, usage service, analytics collector, exception endpoint) with a configuration
// that points at nginx, which serves the sample product's setup over HTTPS. Used by the
// end-to-end tests and by the demo (through e2e-services).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "nginx_server.h"
#include "standin_client.h"

namespace test_support {

// The sample product as the build leaves it (tools/sample_product).
// The build's installer trusts the test CA the setup is signed by.
struct SampleProduct {
  std::string signedSetup;    // signed with the test code-signing certificate
  std::string unsignedSetup;  // the same setup without a signature
};

// The ways the maker's side can let an installation down.
enum class ServiceFault {
  kNone,
  kSignature,  // the setup carries no signature (its digest is the configured Md5; the signed
               // setup's is the configured Md5_extra)
  kDigest,     // the configured digest is not the setup's (its signature is good)
  kStall,      // the download server answers ranged requests with headers, then nothing (the
               // configuration asks for the first address, without a speed test)
};

// A fault by its command-line name: none, signature, digest, stall.
ServiceFault ServiceFaultNamed(const std::string& name);  // throws std::invalid_argument

struct ServiceOptions {
  ServiceFault fault = ServiceFault::kNone;
  // Serves the setup at about 256 KiB/s per request (nginx's /crawl/), so a download takes long
  // enough to be interrupted.
  bool crawl = false;
  // The stand-in also appends every request it records to this file (JSON lines).
  std::string recordFile;
  // The product's process name: the configuration's Process_name and the name the sample setup
  // gives the product program (empty: the configuration's own). Installations that run side by
  // side need names of their own, as Install refuses while a process of the name runs.
  std::string processName;
};

class ProductServices {
 public:
  // The setup is served as kSetupName.
  explicit ProductServices(const SampleProduct& sample, const ServiceOptions& options = {});

  // The file name the configuration's download address ends with.
  static constexpr const char* kSetupName = "LumarestStudio_x64.exe";

  // NAME=VALUE for the installer: every service address, SSL_CERT_FILE naming the HTTPS server's
  // CA, and the sample setup's product name.
  std::vector<std::string> environment() const;
  // The download address the configuration names (nginx over HTTPS; with kStall the fault server).
  std::string setupUrl() const;
  // MD5 of the served setup, lower-case hexadecimal.
  const std::string& servedMd5() const { return servedMd5_; }
  // The configuration's Software_version: the served setup's version stamp.
  const std::string& softwareVersion() const { return softwareVersion_; }
  // The maker mends a kSignature or kStall fault: the signed setup takes the unsigned one's
  // place, or the stalling server answers properly from now on.
  void mend() const;
  const ServiceStandIn& standIn() const { return *standIn_; }
  const NginxServer& nginx() const { return *nginx_; }

 private:
  std::unique_ptr<ServiceStandIn> standIn_;
  std::unique_ptr<NginxServer> nginx_;
  std::unique_ptr<ChildProcess> faultServer_;  // tests/download/fault_server.py, for kStall
  std::string faultServerBase_;
  ServiceFault fault_;
  std::string signedSetup_;
  bool crawl_ = false;
  std::string processName_;
  std::string servedMd5_;
  std::string softwareVersion_;
};

}  // namespace test_support
