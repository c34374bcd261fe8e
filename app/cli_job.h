// Jobs on the command line: --make-job writes the settings of a run to a job file, and
// --job runs one, refusing every option that would change what it fixes.
#pragma once

#include <CLI/CLI.hpp>

#include "app/cli_options.h"

// Writes the job the options of `o` describe to o.makeJob. Returns the exit status: 0,
// 64 for options that make no job, 6 for a file that cannot be read, 74 for a job file
// that cannot be written.
int makeJob(const Options& o);

// Reads the job o.job names into `o`, as if its settings had been given, after checking
// that `app` was given no option the job fixes. Returns kExitOk, 64 (an option the job
// fixes, a job file that is no job), or 6 (a list file that changed since the job was
// made). The firmware files are checked against their SHA-256 as each run reads them.
int applyJob(const CLI::App& app, Options& o);
