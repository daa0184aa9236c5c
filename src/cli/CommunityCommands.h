// --publish and --fetch: the results file and a results server, through the sharing layer the
// results window uses too; only to the address given.
#pragma once

#include "cli/CommandLine.h"

// Uploads the results file (--results, default Results.bin) and prints the server's answer.
// 0 when the server took it, 1 when it refused it or could not be reached, 2 when there is no
// file to send.
int RunPublishCommand(const TCommandLineOptions& options);

// Downloads the server's results file of the ranking's first --top computers into
// Community.bin of the working folder: checked with the program's reader, written whole with
// the records the reader believes (those it leaves out are named on standard error), then put
// in place, so that an old Community.bin stays as it was when anything fails. 0 when it was
// saved; 1 when the server refused or could not be reached, sent no whole results file, or the
// file could not be written.
int RunFetchCommand(const TCommandLineOptions& options);
