/*
 * Serves probes over HTTP with libmicrohttpd. Handle runs on the connection's own thread, checks
 * the login, gathers the query and headers and hands them to Answer, which picks by path between a
 * probe, the server's own metrics and an HTML page. A probe takes a slot first and gives it back
 * with its outcome, and the metrics and the page are built from those counts and the list of runs.
 * These are shared by the connection threads, so they are read and written under mutex_, while the
 * probe itself runs without that lock.
 */
#include "probe/probe_server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/failure_class.h"
#include "probe/probe_query.h"
#include "probe/probe_run.h"

namespace proxytest {

namespace {

using TArgs = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kOpenMetricsType =
    "application/openmetrics-text; version=1.0.0; charset=utf-8";
constexpr size_t kRunsShown = 20;

// Works one character at a time, so an ampersand it has just written is not escaped again: a<b&c
// becomes a&lt;b&amp;c. Bytes of UTF-8 sequences pass through unchanged.
std::string Html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A target as the page shows it: user info, which may hold a password, as "***@".
std::string Shown(const std::string& target) {
  const size_t host = target.find("//");
  if (host == std::string::npos) return target;
  // The authority ends at the first slash, question mark or hash, so an @ in the path or query is
  // not taken for the end of user info.
  const size_t end = target.find_first_of("/?#", host + 2);
  const size_t at = target.rfind('@', end == std::string::npos ? target.size() : end);
  if (at == std::string::npos || at < host + 2) return target;
  return target.substr(0, host + 2) + "***" + target.substr(at);
}

// The process's CPU time and resident memory, as every exporter reports them.
void ProcessMetrics(std::ostream& out, const std::string& total) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Seconds and microseconds are summed apart: 1.9 s of user and 0.3 s of system time give 1 +
  // 1200000 / 1e6 = 2.2.
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Only the family name in HELP and TYPE varies with the format; the sample is named with _total
  // in both.
  out << "# HELP process_cpu_seconds" << total << " Total user and system CPU time in seconds\n"
      << "# TYPE process_cpu_seconds" << total << " counter\n"
      << "process_cpu_seconds_total " << cpu << "\n";
  std::ifstream statm("/proc/self/statm");
  long long pages = 0, resident = 0;
  // The second field of statm counts resident pages, hence the page size below. Where the file
  // cannot be read the metric is left out rather than given as 0.
  if (statm >> pages >> resident) {
    out << "# HELP process_resident_memory_bytes Resident memory size in bytes\n"
        << "# TYPE process_resident_memory_bytes gauge\n"
        << "process_resident_memory_bytes " << resident * sysconf(_SC_PAGESIZE) << "\n";
  }
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The _r form fills a local struct; plain gmtime shares one buffer among threads, and probes end
  // on several at once.
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

TProbeAnswer Refusal(int status, const std::string& reason) {
  TProbeAnswer answer;
  answer.Status = status;
  answer.ContentType = "text/plain; charset=utf-8";
  answer.Body = reason + "\n";
  return answer;
}

// With their sizes, so a %00 in a value stays in it (and is refused) instead of cutting it.
enum MHD_Result CollectArgument(void* cls, enum MHD_ValueKind, const char* key, size_t key_size,
                                const char* value, size_t value_size) {
  // A key without an equals sign comes with a null value and is kept as an empty one. Repeated
  // keys are all kept, in the order they came, for ParseProbeQuery to judge.
  static_cast<TArgs*>(cls)->emplace_back(
      std::string(key, key_size),
      value == nullptr ? std::string() : std::string(value, value_size));
  return MHD_YES;
}

enum MHD_Result Send(struct MHD_Connection* connection, const TProbeAnswer& answer) {
  // The library sends the body after this function has returned, when the answer may be gone, so
  // it must take a copy.
  struct MHD_Response* response = MHD_create_response_from_buffer(
      answer.Body.size(), const_cast<char*>(answer.Body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.ContentType.c_str());
  const enum MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
  // Drops only this function's reference; a queued response is held by the library until it is
  // sent.
  MHD_destroy_response(response);
  return queued;
}

// The request's Basic credentials against the web configuration's users.
bool LetIn(struct MHD_Connection* connection, TProbeServer& server) {
  char* password = nullptr;
  char* user = MHD_basic_auth_get_username_password(connection, &password);
  bool allowed = false;
  // Both are null checked because a request without Basic credentials yields no user, and that
  // counts as not allowed.
  if (user != nullptr && password != nullptr) allowed = server.LetIn(user, password);
  if (password != nullptr) {
    // Must come before the free. A plain memset there could be dropped by the compiler as a dead
    // store.
    explicit_bzero(password, std::strlen(password));
    MHD_free(password);
  }
  if (user != nullptr) MHD_free(user);
  return allowed;
}

enum MHD_Result RefuseLogin(struct MHD_Connection* connection) {
  static const char kBody[] = "authentication required\n";
  // The body is static, so the library may use it in place; the minus one leaves out the
  // terminating zero.
  struct MHD_Response* response = MHD_create_response_from_buffer(
      sizeof kBody - 1, const_cast<char*>(kBody), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  // Sets status 401 and the WWW-Authenticate header with this realm. Such an answer does not pass
  // through Answer, so it is not counted in refusals_.
  const enum MHD_Result queued =
      MHD_queue_basic_auth_fail_response(connection, "proxytest-probe", response);
  MHD_destroy_response(response);
  return queued;
}

// A Content-Length of exactly "0" means no body. A Transfer-Encoding header counts as one whatever
// its value, since the length is not known beforehand.
bool AnnouncesBody(struct MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  return (length != nullptr && std::strcmp(length, "0") != 0) ||
         MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                     MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
}

enum MHD_Result Handle(void* cls, struct MHD_Connection* connection, const char* url,
                       const char* method, const char*, const char*, size_t* upload_data_size,
                       void** request_state) {
  // The first call comes with the head alone, and an answer queued then makes the library close
  // the connection, as a body might follow. Without a body the answer waits for the next call,
  // so that a scraper keeps its connection, as Prometheus does, and a scrape costs no new
  // connection and thread. A body has no use here: a request with one is answered at once, before
  // any of it is read, and closed.
  static int head_seen;
  // The state is null on a request's first call. Only the address of head_seen matters, as a mark
  // that is not null; nothing is stored in it, so threads can share it.
  if (*request_state == nullptr && !AnnouncesBody(connection)) {
    *request_state = &head_seen;
    return MHD_YES;
  }
  *upload_data_size = 0;
  auto* server = static_cast<TProbeServer*>(cls);
  // Stands before any path is looked at, so with users configured the page and the metrics need a
  // login as well as the probes.
  if (!server->Web().Users.empty() && !LetIn(connection, *server)) {
    return RefuseLogin(connection);
  }
  TArgs args;
  MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, CollectArgument, &args);
  // Stays empty when the header is missing, which ParseProbeQuery can tell from a header with an
  // empty value.
  std::optional<std::string> scrape_timeout;
  if (const char* header = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                       "X-Prometheus-Scrape-Timeout-Seconds")) {
    scrape_timeout = header;
  }
  const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept");
  const bool open_metrics =
      accept != nullptr && std::strstr(accept, "application/openmetrics-text") != nullptr;
  try {
    return Send(connection, server->Answer(method, url, args, scrape_timeout, open_metrics));
  } catch (...) {
    // Nothing leaves into the library's thread: the client gets a 500 instead.
    return Send(connection, Refusal(500, "internal error"));
  }
}

}  // namespace

TProbeServer::TProbeServer(TSettings settings, std::map<std::string, TProbeModule> modules,
                           TProbeServerOptions options)
    : settings_(std::move(settings)), modules_(std::move(modules)), options_(std::move(options)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options_.Port));
  if (inet_pton(AF_INET, options_.Host.c_str(), &address.sin_addr) != 1) {
    throw EProbeServerError("the listen address " + options_.Host + " is no IPv4 address");
  }
  // One thread per connection lets a probe block for its whole deadline without holding up other
  // clients.
  unsigned int flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION;
  std::vector<MHD_OptionItem> tls;
  if (options_.Web.Tls()) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      throw EProbeServerError("this libmicrohttpd has no TLS");
    }
    flags |= MHD_USE_TLS;
    // The texts live in options_ as long as the server does.
    tls.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(options_.Web.CertPem.c_str())});
    tls.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(options_.Web.KeyPem.c_str())});
  }
  // The list needs its terminator even without TLS, when it is the only entry, because the array
  // is passed in either case.
  tls.push_back({MHD_OPTION_END, 0, nullptr});
  // Requests may reach Handle before this call returns, so the members Handle uses must be set by
  // now. The port argument of 0 has no effect, as the socket address carries the port.
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &Handle, this, MHD_OPTION_SOCK_ADDR,
                             reinterpret_cast<sockaddr*>(&address), MHD_OPTION_CONNECTION_LIMIT,
                             options_.ConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                             options_.ConnectionTimeoutS, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                             options_.RequestMemory, MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw EProbeServerError("cannot listen on " + options_.Host + ":" +
                            std::to_string(options_.Port));
  }
  // With port 0 the system picks a free one, so the port is asked of the daemon; the configured
  // one is the fallback.
  const union MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : options_.Port;
}

TProbeServer::~TProbeServer() {
  // Stopping waits for the connection threads, and it happens before the members are destroyed, so
  // a running Handle still finds them.
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
}

bool TProbeServer::LetIn(const std::string& user, const std::string& password) {
  const auto found = options_.Web.Users.find(user);
  if (found == options_.Web.Users.end()) return false;
  // The check of the password goes in as a callback along with the user's stored entry, so it is
  // logins_ that runs it, not this method.
  return logins_.Allows(user, password, found->second,
                        [&] { return options_.Web.Allows(user, password); });
}

TProbeAnswer TProbeServer::Answer(const std::string& method, const std::string& path,
                                  const TArgs& args,
                                  const std::optional<std::string>& scrape_timeout,
                                  bool open_metrics) {
  TProbeAnswer answer;
  // HEAD takes the same way as GET, so a HEAD on /probe runs a whole probe; the library then
  // leaves out the body.
  if (method != "GET" && method != "HEAD") {
    answer = Refusal(405, "only GET is served");
  } else if (path == "/probe") {
    answer = Probe(args, scrape_timeout);
    // OpenMetrics demands this last line. A refusal is plain text and must not get it, and
    // OwnMetricsText writes its own.
    if (answer.Status == 200 && open_metrics) answer.Body += "# EOF\n";
  } else if (path == "/metrics") {
    answer.Body = OwnMetricsText(open_metrics);
  } else if (path == "/") {
    answer.ContentType = "text/html; charset=utf-8";
    answer.Body = PageHtml();
    // Returns early, since the code below would otherwise label the page as OpenMetrics for a
    // client that accepts it.
    return answer;
  } else {
    answer = Refusal(404, "not found: the endpoint serves /, /probe and /metrics");
  }
  if (answer.Status != 200) {
    // Refusals made in Probe pass here too, so a 503 for want of a slot is counted like a 404.
    NoteRefusal(answer.Status);
  } else if (open_metrics) {
    answer.ContentType = kOpenMetricsType;
  }
  return answer;
}

TProbeAnswer TProbeServer::Probe(const TArgs& args,
                                 const std::optional<std::string>& scrape_timeout) {
  TProbeQuery query;
  try {
    // Parsed before a slot is taken, so a bad query neither uses up the limit nor shows among the
    // runs.
    query = ParseProbeQuery(args, scrape_timeout, modules_);
  } catch (const EProbeRefused& refused) {
    return Refusal(refused.Status, refused.what());
  }
  if (!EnterProbe()) return Refusal(503, "too many probes at once");
  TProbeResult result;
  try {
    result = RunProbe(settings_, *query.Module, query.Target, query.DeadlineMs);
  } catch (...) {
    // Each successful EnterProbe needs exactly one LeaveProbe, or the slot stays taken for good.
    // The exception goes on to Handle, which answers 500.
    LeaveProbe(query.Module->Name, query.Target, false, kExitFailure);
    throw;
  }
  LeaveProbe(query.Module->Name, query.Target, result.Success, ExitStatusOf(result.FailureClass));
  TProbeAnswer answer;
  // A probe that failed is still answered with 200; its failure is told by the metrics in the
  // body.
  answer.Body = ProbeMetricsText(result);
  return answer;
}

bool TProbeServer::EnterProbe() {
  std::lock_guard lock(mutex_);
  // Test and increment share one lock. Apart, with a limit of 2 and one probe running, two threads
  // could both see 1 and make it 3.
  if (in_flight_ >= options_.MaxConcurrentProbes) return false;
  ++in_flight_;
  return true;
}

void TProbeServer::LeaveProbe(const std::string& module, const std::string& target, bool success,
                              int exit_status) {
  std::lock_guard lock(mutex_);
  --in_flight_;
  ++probes_[{module, success ? "success" : "failure"}];
  // The target is masked before it is stored, so runs_ does not hold its user info.
  runs_.push_back({module, Shown(target), success, exit_status, UtcNow()});
  // Runs are added at the back, so the front is the oldest: the 21st entry pushes out the first.
  if (runs_.size() > kRunsShown) runs_.pop_front();
}

std::string TProbeServer::PageHtml() const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>proxytest-probe</title>"
         "</head>\n<body>\n<h1>proxytest-probe</h1>\n<p><a href=\"/metrics\">Metrics</a></p>\n"
         "<h2>Modules</h2>\n<ul>\n";
  for (const auto& [name, module] : modules_) {
    out << "<li>" << Html(name) << ": " << Html(module.Method) << " through "
        << Html(module.ProxyUrl.empty() ? std::string("no proxy") : module.ProxyUrl) << "</li>\n";
  }
  out << "</ul>\n<h2>Last runs</h2>\n<table>\n<tr><th>Time</th><th>Module</th><th>Target</th>"
         "<th>Result</th><th>Failure class</th></tr>\n";
  // Walks backwards to show the newest run first.
  for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
    out << "<tr><td>" << run->When << "</td><td>" << Html(run->Module) << "</td><td>"
        << Html(run->Target) << "</td><td>" << (run->Success ? "success" : "failure") << "</td><td>"
        << run->ExitStatus << "</td></tr>\n";
  }
  out << "</table>\n</body></html>\n";
  return out.str();
}

void TProbeServer::NoteRefusal(int status) {
  std::lock_guard lock(mutex_);
  ++refusals_[status];
}

std::string TProbeServer::OwnMetricsText(bool open_metrics) const {
  std::lock_guard lock(mutex_);
  std::ostringstream out;
  // The text format names a counter's family by its samples; OpenMetrics without "_total".
  const std::string total = open_metrics ? "" : "_total";
  out << "# HELP proxytest_probe_probes" << total << " Probes run, by module and result\n"
      << "# TYPE proxytest_probe_probes" << total << " counter\n";
  // Goes through the modules, not the counts, so a module that has not run yet shows 0 for both
  // results and its series exist from the start.
  for (const auto& [name, module] : modules_) {
    for (const char* outcome : {"success", "failure"}) {
      const auto found = probes_.find({name, outcome});
      out << "proxytest_probe_probes_total{module=\"" << LabelValue(name) << "\",result=\""
          << outcome << "\"} " << (found == probes_.end() ? 0 : found->second) << "\n";
    }
  }
  out << "# HELP proxytest_probe_refused" << total
      << " Requests answered with an error, by status\n"
      << "# TYPE proxytest_probe_refused" << total << " counter\n";
  // Unlike the probes, a status appears only once it has been answered.
  for (const auto& [status, count] : refusals_) {
    out << "proxytest_probe_refused_total{status=\"" << status << "\"} " << count << "\n";
  }
  out << "# HELP proxytest_probe_in_flight Probes running now\n"
      << "# TYPE proxytest_probe_in_flight gauge\n"
      << "proxytest_probe_in_flight " << in_flight_ << "\n";
  ProcessMetrics(out, total);
  // Must stay the last thing written, as nothing may follow the end mark.
  if (open_metrics) out << "# EOF\n";
  return out.str();
}

}  // namespace proxytest
