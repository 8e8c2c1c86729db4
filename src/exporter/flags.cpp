/*
 * Registers the exporter's share of the command line with the shared cli::App() and holds the
 * value that parsing leaves behind. DeclareFlags has to run before the command line is parsed, and
 * ConfigFile gives the chosen path afterwards; Unpack passes that path on to UnpackFile. The
 * manual text is plain data that nothing ties to the code at compile time: port 9052, /metrics,
 * the log path /var/log/plumeter.log and the 1 to 64 range for workers repeat values set in the
 * exporter's configuration code, so a change there has to be made here as well.
 */
#include "exporter/flags.h"

#include "cli/app.h"

namespace plumeter::exporter {
namespace {

// Storage for --config. The option keeps its address, so it must outlive parsing, which a
// namespace-scope variable does. It starts out empty.
std::string configFile;

// The manual page's sections after OPTIONS: what an operator looks up beyond the options.
// Kept beside the --config declaration: the paths and the defaults named here are the ones
// the daemon and its package use.
constexpr const char* kManSections = R"(.ad l
.nh
.SH "FILES"
.TP
\fI/etc/velk\-exporter/plumeter.yaml\fR
The configuration file (the default of \fB\-\-config\fR): listen address and port, metrics
path, the log's level, path, size and age limits, and the \fBfluentd\fR section:
\fBextended_metrics\fR (default false) turns on Fluentd's per\-plugin counters and buffer
figures, \fBfluentd_up\fR and \fBfluentd_scrape_duration_seconds\fR, and \fBworkers\fR
(1 to 64, default 1) names how many Fluentd workers' monitor agents to read, on the scrape
URI's port and the ports after it. \fBweb_config_file\fR names the web configuration below;
without it the endpoint is plain HTTP. Every key is optional. A broken file is logged and
defaults apply (but one that names \fBweb_config_file\fR keeps the daemon from starting):
\fBplumeter\-check\-config\fR(1) checks a file before it is rolled out.
.TP
\fI/usr/share/doc/plumeter/examples/web\-config.yml\fR
An example web configuration, every key commented: TLS (\fBtls_server_config\fR: certificate
and key, client certificates, versions, cipher suites, curves), headers added to every answer
(\fBhttp_server_config\fR) and basic authentication against bcrypt hashes
(\fBbasic_auth_users\fR), in the format the Prometheus exporters share. The file and the
files it names are read again when they change; one that is invalid at start keeps the daemon
from starting.
.TP
\fI/etc/default/plumeter\fR
Options for the service: the unit passes the variable \fBARGS\fR to the daemon; the package
sets \fBARGS="\-\-enable\-default\-prom\-reg"\fR, for example
.RS
.PP
ARGS="\-\-enable\-default\-prom\-reg \-\-use_ratelimit \-\-rate_limit_size=10"
.RE
.TP
\fI/var/log/plumeter/plumeter.log\fR
The log of the packaged configuration, with its backups \fI.1\fR (newest) to \fI.4\fR. Under
the service unit, which runs with a dynamic user, the directory is
\fI/var/log/private/plumeter\fR, readable by root only. A \fBlog.log_path\fR of
\fI/dev/stdout\fR or \fI/dev/stderr\fR writes to the daemon's own standard output or standard
error, which the service manager hands to the journal; such a log is never rotated. Without a
configuration file the log is \fI/var/log/plumeter.log\fR.
.TP
\fI/usr/lib/systemd/system/plumeter.service\fR
The service unit.
.SH "METRICS"
Each scrape of the metrics path (\fI/metrics\fR by default, port 9052) reads the monitor agent
and \fI/proc/stat\fR afresh; nothing is cached.
.TP
\fBcpu_usage\fR{name}
Busy share (user, nice and system) of each CPU line of \fI/proc/stat\fR, in percent, averaged
since boot: it is not the current load.
.TP
\fBfluentd_info\fR{plugin_category,plugin_id,type}
Three gauges for every plugin outside the input category. \fBretry_count\fR counts the
retries since Fluentd started and starts again from 0 when it restarts;
\fBbuffer_queue_length\fR is the number of buffer chunks waiting; \fBbuffer_total_queued_size\fR
the bytes they hold. Plugins without a buffer, such as filters, report 0. When the monitor
agent cannot be read, the family is missing from the scrape and the reason is logged.
.TP
\fBexporter_status\fR
Always 1 while the daemon answers; it says nothing about Fluentd.
.PP
With \fB\-\-enable\-default\-prom\-reg\fR also the daemon's own \fBprocess_*\fR families and
\fBplumeter_runtime_threads\fR, \fBplumeter_runtime_heap_inuse_bytes\fR,
\fBplumeter_runtime_heap_free_bytes\fR and \fBplumeter_build_info\fR.
.SH "SIGNALS"
.TP
\fBSIGTERM\fR, \fBSIGINT\fR
Stop gracefully: stop accepting, give running scrapes up to 1 second, then exit. A second
signal during the stop ends the process at once.
.PP
Other signals have their default effect; there is no reload: restart the daemon to read a
changed configuration.
.SH "EXIT STATUS"
.TP
\fB0\fR
Stopped by a signal, or printed help, a manual page or completions.
.TP
\fB1\fR
A rejected command line, a log size that does not parse, an invalid metrics path or rate
limiter setting, or an address that cannot be listened on. The reason is on standard error.
.SH "EXAMPLES"
Read the monitor agent of a Fluentd that listens on port 24230:
.PP
.RS
plumeter \-\-fluentd_scrape_uri=http://127.0.0.1:24230/api/plugins.json
.RE
.PP
Throttle the metrics path to a burst of 10 scrapes and one more every 500 milliseconds:
.PP
.RS
plumeter \-\-use_ratelimit \-\-rate_limit_size=10 \-\-rate_limit_interval=500ms
.RE
.PP
Look at what a scrape returns:
.PP
.RS
curl \-s http://127.0.0.1:9052/metrics
.RE
.SH "NOTES"
\fB\-\-scrape_uri\fR is checked and kept, but does not change the scrape: the monitor agent's
address is \fB\-\-fluentd_scrape_uri\fR alone. Without \fBweb_config_file\fR the endpoint has no
authentication and no TLS; keep it on the loopback or behind a firewall.
.SH "SEE ALSO"
\fBplumeter\-check\-config\fR(1), \fBsystemctl\fR(1), \fBjournalctl\fR(1), \fBsystemd.exec\fR(5),
\fBprometheus\fR(1)
)";

}  // namespace

// Only describes options; no file is opened and no path checked here. Whether the file exists is
// found out later, by the code that loads it.
void DeclareFlags() {
  // The default is the path an operator gets when neither --config nor -c is given. The FILES
  // section of the manual text names the same path, so the two must be changed together.
  cli::App()
      .Flag("config", "Configuration file")
      .Short('c')
      .Default("/etc/velk-exporter/plumeter.yaml")
      .String(&configFile);
  // The short letters share one command line: c is taken by --config above and s by --scrape_uri
  // in the config namespace, so a new short option needs a different letter from these and h.
  cli::App().SetHelpShort('h');
  // The text is a string literal, so the pointer stays valid for the whole process. Being a raw
  // literal, it carries troff's backslashes as typed, and a closing parenthesis directly followed
  // by a double quote would end it early. Its opening requests, .ad l and .nh, set left alignment
  // and turn hyphenation off, which keeps long paths and option names from being hyphenated at
  // line ends.
  cli::App().SetManSections(kManSections);
}

// Meaningful only once the command line has been parsed; before that it may still be the empty
// string. The reference is to the variable itself, so it shows the parsed value even if it was
// obtained earlier.
const std::string& ConfigFile() { return configFile; }

}  // namespace plumeter::exporter
