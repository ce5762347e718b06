// PdfTextProcess: the PDF reader process (`tarnwick-pdf-text`) of one
// indexing run. Poppler, which reads PDFs, is a library we do not control:
// a small file can make it take gigabytes or never finish. It therefore runs
// in a process of its own with an address-space limit, and the run waits
// for each document under a time limit and its cancellation, killing the
// reader at either. One reader serves the run's documents in turn (starting
// a process per file would cost more than reading most PDFs); it starts with
// the first PDF and again after a document that ended it. The reader is
// given the document's open descriptor and reads the file itself, so the
// run holds none of it.
//
// The reader ends with the thread that started it (and so with the
// program, however it ends): a thread that extracts must outlive its
// extraction, and a reader started by another thread is replaced. Used by
// `extract_text` on the indexing thread. One thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <thread>

#include "tarnwick/indexing/extract_result.h"

namespace tarnwick {

struct PdfLimits {
  // The reader's address space (RLIMIT_AS). A document of 10,000 pages of
  // text (53 MB of text, near the extraction bound) peaks at 119 MiB in the
  // reader: 512 MiB leaves room for documents heavy in fonts and pictures,
  // while the run's processes together stay under 600 MB.
  uint64_t memory_bytes = uint64_t{512} << 20;
  // Per document, from the request sent to the reply read: wall clock, and
  // (one second more) CPU in the reader as a second guard. That document of
  // 10,000 pages takes 51 s on a loaded development machine; twice that is
  // room for a slower one. A hostile document costs it once: its stamp
  // keeps it from being read again.
  std::chrono::milliseconds time{120'000};
  // From its start to its word that it is ready: loading its libraries
  // takes milliseconds.
  std::chrono::milliseconds start{10'000};
};

// The limits in force, and a setter for tests (small limits need no large
// hostile files); it returns the previous limits and affects readers
// started after it.
PdfLimits pdf_limits();
PdfLimits set_pdf_limits_for_test(PdfLimits limits);

// The reader program: the one a test named, else `tarnwick-pdf-text` beside
// the running program, else the one in the build tree (tests and benchmarks
// run from there). Empty restores the search.
std::string pdf_text_program();
void set_pdf_text_program_for_test(std::string path);

class PdfTextProcess {
 public:
  PdfTextProcess() = default;
  // Kills the reader, if one runs, and waits for it.
  ~PdfTextProcess();
  PdfTextProcess(const PdfTextProcess&) = delete;
  PdfTextProcess& operator=(const PdfTextProcess&) = delete;

  // The text of the PDF open for reading as `document` (borrowed for the
  // call; read whole from its start, whatever its offset), as
  // `pdf_document_text` gives it, read in the reader under the limits.
  // `cancelled` is asked about ten times a second while the reader works.
  // Errors:
  //   the document fails, passes a limit, or the reader crashes on it:
  //     a failure with the reason (not of the system);
  //   the document or its text passes the extraction bound: a failure
  //     beyond the bound;
  //   the reader cannot be started (no process, descriptor or memory left;
  //   no program), the file cannot be read, or `cancelled` said yes: a
  //   failure of the system, since it says nothing of the document. After
  //   a reader that hung at its start, every later call fails so at once.
  ExtractResult<std::string> extract(int document, const std::function<bool()>& cancelled);
  // The same for the PDF `bytes`, copied into a file in memory.
  ExtractResult<std::string> extract(std::span<const uint8_t> bytes, const std::function<bool()>& cancelled);

  // The reader's process id while one runs, else -1.
  pid_t pid() const { return pid_; }

 private:
  ExtractResult<void> start(const std::function<bool()>& cancelled);
  ExtractResult<std::string> converse(int document, const std::function<bool()>& cancelled);
  // Why the reader ended: it is reaped here.
  ExtractFailure ended();
  void stop();

  pid_t pid_ = -1;
  int socket_ = -1;
  std::thread::id started_by_;
  PdfLimits limits_;
  // Why a reader could not start in time, once one could not.
  std::string start_failure_;
};

}  // namespace tarnwick
