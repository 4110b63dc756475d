#include "xfer/internal/name_prompt.h"

#include "core/console.h"
#include "core/texts.h"
#include "xfer/file_list.h"
#include "xfer/transfer_state.h"

namespace xfer::internal {
bool AskTransferName(core::App& app) {
  core::InputLine& line = Transfer(app).transferNameLine;
  if (line.count != 0) return true;
  core::PrintText(app, core::kEnterFilename);
  line.maximum = kTransferNameMaximum;
  return core::ReadLine(app, line) != 0;
}

std::size_t BuildSendList(core::App& app) {
  TransferState& t = Transfer(app);
  const FileListResult list = FileListBuild(app, t.transferNameLine.View(), t.sendList);
  if (list.outcome == ListOutcome::FilenameError) {
    core::PrintText(app, core::kFilenameErrorLine);
    return 0;
  }
  if (list.outcome == ListOutcome::TooManyFiles) return 0;  // FileListBuild said so
  if (list.count == 0) core::PrintText(app, core::kNoSuchFile);
  return list.count;
}

}  // namespace xfer::internal
