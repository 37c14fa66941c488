#pragma once
// A local HTTPS server (and a CONNECT proxy) for tests of downloading code:
// Python's http.server behind TLS with a certificate made by the openssl
// command, on a free port of 127.0.0.1, started and stopped by process id.
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/local_port.h"

namespace nb::test {

// The interpreter's own path (not a launcher shim), for runs with a narrowed PATH.
std::string real_python3();

class LocalHttpsServer {
public:
    // Serves the files under `dir`/root by their path. Special paths:
    // "/redirect/N/<path>" answers N redirects in a row ending at "/<path>";
    // "/to-plain-http" redirects to an http:// address; "/truncated" promises
    // 1000 bytes and sends 10; "/stall" sends 10 of 1000 bytes and waits.
    explicit LocalHttpsServer(const std::string& dir);
    ~LocalHttpsServer();
    LocalHttpsServer(const LocalHttpsServer&) = delete;
    LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    const std::string& error() const { return error_; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;
    const std::string& ca_file() const { return cert_; }
    void put(const std::string& path, const std::string& bytes) const;
    // Every request so far, one "GET <path> <User-Agent>|<Accept>" per line.
    std::vector<std::string> requests() const;
    void stop();

private:
    std::string root_, cert_, key_, log_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string error_;
};

class LocalConnectProxy {
public:
    explicit LocalConnectProxy(const std::string& dir);
    ~LocalConnectProxy();
    LocalConnectProxy(const LocalConnectProxy&) = delete;
    LocalConnectProxy& operator=(const LocalConnectProxy&) = delete;

    bool ok() const { return pid_ > 0 && port_ > 0; }
    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The CONNECT lines received so far.
    std::vector<std::string> requests() const;
    void stop();

private:
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

struct ArchiveItem {
    std::string name;
    std::string contents;
    enum Kind { File, Folder, Symlink } kind = File;
    int mode = 0644;
    std::string link_target;
};

// Writes a "zip" or "tar.xz" archive with the items in order.
void write_archive(const std::string& path, const std::string& format, const std::vector<ArchiveItem>& items);

}  // namespace nb::test
