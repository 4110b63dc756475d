#include "xfer/internal/name_prompt.h"

#include "core/console.h"
#include "core/texts.h"
#include "xfer/transfer_state.h"

namespace xfer::internal {
namespace {


}  // namespace

bool AskTransferName(core::App& app) {
  core::InputLine& line = Transfer(app).transferNameLine;
  if (line.count != 0) return true;
  core::PrintText(app, core::kEnterFilename);
  line.maximum = kTransferNameMaximum;
  return core::ReadLine(app, line) != 0;
}

}  // namespace xfer::internal
