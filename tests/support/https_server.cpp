/*
 * Runs small network servers as child Python processes and writes archives with libarchive. Both
 * server classes save the same script, start it with a mode word and poll for a file in which the
 * child publishes its port; that file and the request log are all that comes back from the child.
 * A positive pid_ together with a positive port_ means the start succeeded. Stopping kills and
 * reaps the child and resets pid_, so stop() may come before the destructor.
 */
#include "support/https_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/tools.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program; spawn() passes it on so the child keeps this
// process's environment.
extern char** environ;

namespace nb::test {

namespace {

// Each server listens on port 0, so the system picks a free one, and publishes it only once the
// socket is listening. The port is written to a ".tmp" file and then renamed, so a reader never
// finds the port file half written. Redirects count down in the path: "/redirect/2/a" leads to
// "/redirect/1/a", then to "/a". A query is logged but dropped before the file lookup. The raw
// string leaves escapes such as \r\n for Python to interpret.
const char* const kServerScript = R"PY(
import http.server, os, select, socket, socketserver, ssl, sys, threading, time

def publish(portfile, port):
    with open(portfile + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(portfile + ".tmp", portfile)

def log_line(log, text):
    with open(log, "a") as f:
        f.write(text + "\n")

mode = sys.argv[1]
if mode == "https":
    root, cert, key, portfile, log = sys.argv[2:7]

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def reply(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            log_line(log, "GET %s %s|%s" % (self.path, self.headers.get("User-Agent", ""),
                                            self.headers.get("Accept", "")))
            path = self.path.split("?")[0]
            if path.startswith("/redirect/"):
                _, _, count, rest = path.split("/", 3)
                count = int(count)
                target = "/" + rest if count <= 1 else "/redirect/%d/%s" % (count - 1, rest)
                return self.reply(302, headers=[("Location", target)])
            if path == "/to-plain-http":
                return self.reply(302, headers=[("Location", "http://127.0.0.1:%d/x" % port)])
            if path in ("/truncated", "/stall"):
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"x" * 10)
                self.wfile.flush()
                if path == "/stall":
                    time.sleep(30)
                self.close_connection = True
                return
            file = os.path.join(root, path.lstrip("/"))
            if os.path.isfile(file):
                with open(file, "rb") as f:
                    return self.reply(200, f.read())
            return self.reply(404, b"not found")

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    publish(portfile, port)
    server.serve_forever()
else:
    portfile, log = sys.argv[2:4]

    class Tunnel(socketserver.BaseRequestHandler):
        def handle(self):
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = self.request.recv(4096)
                if not chunk:
                    return
                data += chunk
            line = data.split(b"\r\n")[0].decode("latin-1")
            log_line(log, line)
            method, target = line.split(" ")[:2]
            if method != "CONNECT":
                self.request.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            host, port = target.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)), timeout=10)
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            ends = [self.request, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 30)
                if not ready:
                    return
                for end in ready:
                    chunk = end.recv(65536)
                    if not chunk:
                        return
                    (upstream if end is self.request else self.request).sendall(chunk)

    class Server(socketserver.ThreadingTCPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Tunnel)
    publish(portfile, server.server_address[1])
    server.serve_forever()
)PY";

// Starts argv_in[0], which must be a path because posix_spawn does not search PATH, and returns
// its pid, or -1 on failure. The list must not be empty.
pid_t spawn(const std::vector<std::string>& argv_in) {
    // posix_spawn wants mutable char pointers; they point into this copy, which therefore has to
    // outlive the call.
    std::vector<std::string> args = argv_in;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child cannot consume the test's own input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Takes the pid by reference to reset it, which makes a second call do nothing.
void stop_process(pid_t& pid) {
    // kill() gives 0 and negative pids a wider meaning, such as a whole process group, so they
    // must not reach it.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child so no zombie stays behind; a wait interrupted by a signal is begun again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
}

// Waits up to 20 s for the server to publish its port.
int wait_for_port(const std::string& portfile, pid_t pid) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(portfile)) return std::stoi(read_file(portfile));
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child runs and its pid once it has ended, so a
        // server that dies early does not cost the full wait.
        if (::waitpid(pid, &status, WNOHANG) == pid) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // 0 stands for failure here, as the system never assigns it as a listening port.
    return 0;
}

// Both modes use this one file with the same text, so an HTTPS server and a proxy can share a
// folder; their port files and logs have different names.
std::string write_server_script(const std::string& dir) {
    std::string path = dir + "/local_server.py";
    write_file(path, kServerScript);
    return path;
}

}  // namespace

std::string real_python3() {
    // The static is filled once per process, so the interpreter is asked only on the first call; a
    // failure is remembered too, as an empty string.
    static const std::string path = [] {
        auto run = run_process_captured("python3", {"-c", "import sys; print(sys.executable)"}, std::nullopt,
                                        std::chrono::seconds(30));
        if (!run || run->code != 0) return std::string();
        // Python's print ends the path with a newline, which must go before the path can be
        // executed.
        std::string out = run->stdout_bytes;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }();
    return path;
}

// When openssl fails or Python is not found, returns early with pid_ at -1 and port_ at 0, so ok()
// is false and error() tells why. Give it a folder without an "https.port" from an earlier server,
// since an existing one is read at once as this server's.
LocalHttpsServer::LocalHttpsServer(const std::string& dir) {
    namespace fs = std::filesystem;
    root_ = dir + "/root";
    cert_ = dir + "/cert.pem";
    key_ = dir + "/key.pem";
    log_ = dir + "/requests.log";
    fs::create_directories(root_);
    // Clients check an IP address against subjectAltName, hence the extension. The certificate is
    // self-signed, so ca_file() can hand out the same file as its authority, and -nodes leaves the
    // key without a passphrase for the server to load.
    auto made = run_process_captured(
        "openssl",
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key_, "-out", cert_, "-days", "2", "-subj",
         "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
        std::nullopt, std::chrono::seconds(60));
    if (!made || made->code != 0) {
        error_ = made ? made->stderr_text : made.error();
        return;
    }
    std::string python = real_python3();
    if (python.empty()) {
        error_ = "python3 not found";
        return;
    }
    std::string portfile = dir + "/https.port";
    // The order after the mode word must match the script's unpacking of sys.argv[2:7].
    pid_ = spawn({python, write_server_script(dir), "https", root_, cert_, key_, portfile, log_});
    port_ = pid_ > 0 ? wait_for_port(portfile, pid_) : 0;
    if (port_ == 0) error_ = "the server did not start";
}

LocalHttpsServer::~LocalHttpsServer() { stop(); }

void LocalHttpsServer::stop() { stop_process(pid_); }

std::string LocalHttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpsServer::put(const std::string& path, const std::string& bytes) const {
    // Leading slashes are cut because joining an absolute path would replace root_: "/a/b.zip"
    // becomes root_/a/b.zip. A path of slashes alone makes substr throw. The server opens the file
    // at each request, so files can be added while it runs.
    std::filesystem::path file = std::filesystem::path(root_) / path.substr(path.find_first_not_of('/'));
    std::filesystem::create_directories(file.parent_path());
    write_file(file.string(), bytes);
}

// The script logs a request before answering it, so a client that has its answer will find its
// line here.
std::vector<std::string> LocalHttpsServer::requests() const { return read_lines(log_); }

LocalConnectProxy::LocalConnectProxy(const std::string& dir) {
    log_ = dir + "/proxy.log";
    std::string python = real_python3();
    if (python.empty()) return;
    std::string portfile = dir + "/proxy.port";
    // Any mode word but "https" selects the tunnel branch, which takes just the port file and the
    // log.
    pid_ = spawn({python, write_server_script(dir), "proxy", portfile, log_});
    port_ = pid_ > 0 ? wait_for_port(portfile, pid_) : 0;
}

LocalConnectProxy::~LocalConnectProxy() { stop(); }

void LocalConnectProxy::stop() { stop_process(pid_); }

// A request with another method is logged as well, before it is refused with 405.
std::vector<std::string> LocalConnectProxy::requests() const { return read_lines(log_); }

// Any format but "zip" gives an xz-compressed tar. Throws when the file cannot be opened.
void write_archive(const std::string& path, const std::string& format, const std::vector<ArchiveItem>& items) {
    struct archive* a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_xz(a);
    }
    // Format and filter have to be chosen before the archive is opened.
    if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const auto& item : items) {
        struct archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, item.name.c_str());
        switch (item.kind) {
            case ArchiveItem::File:
                archive_entry_set_filetype(e, AE_IFREG);
                // The tar header comes before the data and carries the length, so the size must be
                // known here.
                archive_entry_set_size(e, static_cast<la_int64_t>(item.contents.size()));
                break;
            case ArchiveItem::Folder:
                archive_entry_set_filetype(e, AE_IFDIR);
                break;
            case ArchiveItem::Symlink:
                archive_entry_set_filetype(e, AE_IFLNK);
                archive_entry_set_symlink(e, item.link_target.c_str());
                break;
        }
        // Folders get 0755 whatever their mode says, so they can be entered after unpacking.
        archive_entry_set_perm(e, item.kind == ArchiveItem::Folder ? 0755 : item.mode);
        archive_write_header(a, e);
        // Contents set on a folder or a symlink are ignored.
        if (item.kind == ArchiveItem::File) archive_write_data(a, item.contents.data(), item.contents.size());
        archive_entry_free(e);
    }
    // Closing writes out what is still buffered and the archive's end, such as the zip directory.
    archive_write_close(a);
    archive_write_free(a);
}

}  // namespace nb::test
