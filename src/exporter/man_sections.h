// The manual page's sections after OPTIONS: what an operator looks up beyond the options.
#pragma once

namespace plumeter::exporter {

// troff text, appended to --help-man after the options.
const char* ManSections();

}  // namespace plumeter::exporter
