#pragma once

#include <expected>
#include <set>
#include <string>

#include "compat/edit_buffer.hpp"
#include "precise_edit/export_plan.hpp"
#include "precise_edit/export_request.hpp"
#include "wav/buffered_file.hpp"
#include "wav/new_file.hpp"
#include "wav/wav_header.hpp"

namespace lumetra {


/// Folds one more source's precision into an export's: the narrowest format holding both.
SourceSampleFormat merge_source_format(SourceSampleFormat current, SourceSampleFormat next);

/// Joins the request's regions into one new WAV file at the sources' precision. Blocking; runs
/// on a worker thread and holds one decoded source in memory at a time. On failure nothing of
/// the export remains and an existing file is never touched.
std::expected<ExportResult, std::string> render_export(const ExportRequest& request);

/// Checks the sources against their import fingerprints, probes them and settles the format
/// and sizes. Reads files; writes nothing.
std::expected<ExportPlan, std::string> plan_export(const ExportRequest& request);

/// Refuses an output name that exists, then writes the whole file unnamed in the output's folder, so a
/// crash leaves nothing behind; dropped again on failure. The distinct decoder warnings are added to
/// `warnings`.
std::expected<UnnamedFile, std::string> write_planned_export(const ExportRequest& request, const ExportPlan& plan,
                                                             std::set<std::string>& warnings);

/// Writes header, samples and padding through `file` and syncs it to the disk.
std::expected<void, std::string> write_export_wav(BufferedFile& file, const ExportPlan& plan,
                                                  const std::vector<ExportSegment>& segments,
                                                  std::set<std::string>& warnings);

/// Checks the sources once more after writing; a changed one drops the written file. Then gives the file
/// its name, never replacing one, and builds the result.
std::expected<ExportResult, std::string> finish_export(const ExportRequest& request, const ExportPlan& plan,
                                                       const std::set<std::string>& warnings, UnnamedFile& written);

}  // namespace lumetra
