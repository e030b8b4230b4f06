/*
 * Makes a short-lived certificate authority and server certificate with openssl, writes an nginx
 * configuration into a temporary folder and runs nginx there as a child process. The constructor
 * returns only once the pid file exists and the child still runs, so both URL methods give usable
 * addresses from then on. nginx writes one log line per request, and accessLog() reads the fields
 * back in the same order, so the log_format line and that parser have to change together.
 * settledAccessLog() repeats that reading until the number of records stops changing.
 */
#include "nginx_server.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// The shell runs the command because callers chain cd and openssl with &&. The appended
// redirection covers the last command of such a chain, so openssl's own error text is lost and the
// exception carries just the command.
void Run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

std::string NginxBinary() {
  for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"})
    if (access(candidate, X_OK) == 0) return candidate;
  return "nginx";
}

}  // namespace

NginxServer::NginxServer() {
  const std::string d = dir_.path();
  std::filesystem::create_directories(d + "/www");
  // nginx makes the five folders named in the configuration below this one, but not their parent.
  std::filesystem::create_directories(d + "/temp");
  // A test CA and a server certificate for 127.0.0.1 and localhost, valid for two days.
  Run("cd '" + d +
      "' && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Installer Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
  Run("cd '" + d +
      "' && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -keyout server.key -out server.csr -subj '/CN=127.0.0.1'");
  WriteFile(d + "/server.ext",
            "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  Run("cd '" + d +
      "' && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
      " -CAcreateserial -out server.pem -days 2 -extfile server.ext");

  // Ports free a moment ago may have been taken since (by another test's server, or as the local
  // end of a connection): nginx then cannot bind them and ends, and the next ports are tried. It
  // writes its pid file only once its ports are bound, so the server found there is this one.
  for (int attempt = 1;; ++attempt) {
    httpPort_ = FreeLoopbackPort();
    httpsPort_ = FreeLoopbackPort();
    std::ostringstream conf;
    // The pid file, logs and temporary folders are put under d because nginx's built-in places for
    // them are usually writable only by root. The high keepalive_requests keeps nginx from closing
    // a connection for its request count, so the logged serial numbers show how a client reuses
    // connections.
    conf << "worker_processes 1;\n"
         << "error_log " << d << "/error.log info;\n"
         << "pid " << d << "/nginx.pid;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format fixture '$request_method $uri $status \"$http_range\" $body_bytes_sent "
            "$connection';\n"
         << "  access_log " << d << "/access.log fixture;\n"
         << "  client_body_temp_path " << d << "/temp/body;\n"
         << "  proxy_temp_path " << d << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/temp/scgi;\n"
         << "  default_type application/octet-stream;\n"
         << "  keepalive_requests 100000;\n"
         << "  sendfile on;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << httpPort_ << ";\n"
         << "    listen 127.0.0.1:" << httpsPort_ << " ssl;\n"
         << "    ssl_certificate " << d << "/server.pem;\n"
         << "    ssl_certificate_key " << d << "/server.key;\n"
         << "    root " << d << "/www;\n"
         << "    location /slow/ { alias " << d << "/www/; limit_rate 1m; }\n"
         << "    location /crawl/ { alias " << d << "/www/; limit_rate 256k; }\n"
         << "  }\n"
         << "}\n";
    WriteFile(d + "/nginx.conf", conf.str());
    // A pid file left by an earlier attempt would end the wait below before the new process had
    // bound anything.
    std::filesystem::remove(d + "/nginx.pid");
    // With "daemon off" the process started here is nginx itself; otherwise it would fork and
    // exit, and wait(0) would report an end although the server runs. "master_process off" leaves
    // no separate worker to outlive it.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        NginxBinary(), "-p", d, "-c", d + "/nginx.conf", "-g", "daemon off; master_process off;"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(d + "/nginx.pid") && process_->wait(0) == -1 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait ends on the pid file, on the child's exit or at the deadline, so both conditions
    // are tested again before the server counts as started.
    if (std::filesystem::exists(d + "/nginx.pid") && process_->wait(0) == -1) return;
    const std::string log = ReadFile(d + "/error.log");
    if (attempt == 5 || log.find("Address already in use") == std::string::npos)
      throw std::runtime_error("nginx did not start: " + log);
  }
}

// Members are destroyed in reverse order of declaration, so process_ goes before dir_ and the
// child's folder still exists while the child is being ended. Keep dir_ declared first.
NginxServer::~NginxServer() = default;

// The C++ standard fixes mt19937's sequence, so a seed gives the same bytes on each run. Two files
// with the same seed share their beginning, whatever their sizes; pass different seeds where
// contents must differ.
std::string NginxServer::addRandomFile(const std::string& name, std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string content(size, '\0');
  for (char& byte : content) byte = static_cast<char>(generator() & 0xFF);
  WriteFile(root() + "/" + name, content);
  return content;
}

std::string NginxServer::httpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(httpPort_) + path;
}

std::string NginxServer::httpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(httpsPort_) + path;
}

std::vector<AccessRecord> NginxServer::accessLog() const {
  std::vector<AccessRecord> records;
  std::istringstream lines(ReadFile(dir_.file("access.log")));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    AccessRecord record;
    std::string range;
    fields >> record.method >> record.uri >> record.status >> range >> record.bodyBytes >>
        record.connection;
    // For example "bytes=0-99" is 12 characters with its quotes, and substr(1, 10) leaves
    // bytes=0-99. nginx logs a missing header as "-", which becomes the empty string below.
    if (range.size() >= 2) range = range.substr(1, range.size() - 2);  // the quotes
    record.range = range == "-" ? "" : range;
    records.push_back(record);
  }
  return records;
}

std::vector<AccessRecord> NginxServer::settledAccessLog() const {
  std::vector<AccessRecord> log = accessLog();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (int alike = 0; alike < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<AccessRecord> later = accessLog();
    // Comparing sizes is enough because nginx only appends to the log. Looks that find 4, 5, 5, 5,
    // 5 records count 0, 1, 2, 3 and return after about 400 ms. At the deadline the last reading
    // is returned without an error.
    alike = later.size() == log.size() ? alike + 1 : 0;
    log = std::move(later);
  }
  return log;
}

}  // namespace test_support
