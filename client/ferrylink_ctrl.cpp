#include "client/ferrylink_ctrl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <random>

#include "client/extraction.h"
#include "client/ftp_connection.h"
#include "client/local_name.h"
#include "client/row_state.h"
#include "client/transfer_progress.h"
#include "shared/schema_file.h"
#include "shared/string_helpers.h"
#include "shared/table_def.h"
#include "shared/table_operation.h"
#include "shared/text.h"
#include "shared/transfer_cipher.h"
#include "shared/data_file.h"
#include "shared/unique_file.h"
#include "shared/wire/rows_field.h"
#include "shared/wire/transport_text.h"

namespace quay {
namespace {

// A new file only: the working folder keeps every earlier data file. Owner and group may read
// it, nobody else: it holds the node's rows.
UniqueFile CreateNewFile(const std::u16string& path) {
  int fd = ::open(ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return UniqueFile(file);
}

bool NameTaken(const std::u16string& path) {
  struct stat info {};
  return ::lstat(ToUtf8(path).c_str(), &info) == 0;
}

// Writes out what the stream still buffers and closes it; false (errno set) when the data
// did not all reach the file.
bool FlushAndClose(UniqueFile file) {
  std::FILE* raw = file.release();
  bool flushed = std::fflush(raw) == 0;
  int saved = errno;
  bool closed = std::fclose(raw) == 0;
  if (!flushed) errno = saved;
  return flushed && closed;
}

// Asks the disk to hold the file's bytes: a changes file is named as pending only once it is
// complete, so that a node that loses its power resends a whole file.
bool SyncToDisk(const std::u16string& path) {
  const int fd = ::open(ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

// 16 bytes that make a changes file distinct from every other.
void NewChangesId(uint8_t (&id)[kChangesIdBytes]) {
  std::random_device random;
  for (uint8_t& byte : id) byte = static_cast<uint8_t>(random());
}

}  // namespace

FerrylinkCtrl::FerrylinkCtrl()
    : ftp_(std::make_unique<FtpConnection>()), extraction_(std::make_unique<Extraction>()) {}

FerrylinkCtrl::~FerrylinkCtrl() = default;

std::u16string FerrylinkCtrl::GetErrorReport() const { return error_; }

int32_t FerrylinkCtrl::ToTransferData(const std::u16string& strFTP,
                                      const std::u16string& strConnect,
                                      const std::u16string& strSchemaPathFile,
                                      const std::u16string& strDataPathFile) {
  error_.clear();
  extraction_->schema.clear();
  try {
    // A node given the site transport has no FTP server to go to: only a program that logs
    // in to the site (`ferrylink sync`) can move its files.
    std::u16string ftp(UpToZero(Decipher(strFTP)));
    if (TakeRowsField(ftp).changes) {
      // Only a program that hears the site's report can move the node's row state on.
      error_ = u"error:this node sends changed rows only (rows=changes): run its transfer "
               u"with ferrylink sync\n";
    } else if (ftp == kSiteTransportText) {
      error_ = u"error:this node's files travel over the central site's HTTPS "
               u"(transport=site): run its transfer with ferrylink sync\n";
    } else if (ftp_->ParseFtpString(strFTP, error_) == 0 && ftp_->OpenFtp(error_) == 0) {
      Transfer(*ftp_, strConnect, strSchemaPathFile, strDataPathFile);
    }
  } catch (const std::exception& failure) {
    error_ += u"error:" + FromUtf8(failure.what()) + u"\n";
  }
  ftp_->CloseFtp();
  return 0;
}

int32_t FerrylinkCtrl::TransferOver(FileTransport& transport, const std::u16string& strConnect,
                                    const std::u16string& strSchemaPathFile,
                                    const std::u16string& strDataPathFile) {
  error_.clear();
  extraction_->schema.clear();
  try {
    Transfer(transport, strConnect, strSchemaPathFile, strDataPathFile);
  } catch (const std::exception& failure) {
    error_ += u"error:" + FromUtf8(failure.what()) + u"\n";
  }
  return 0;
}

void FerrylinkCtrl::Transfer(FileTransport& transport, const std::u16string& strConnect,
                             const std::u16string& strSchemaPathFile,
                             const std::u16string& strDataPathFile) {
  extraction_->connectString = Decipher(strConnect);

  std::unique_ptr<RowState> state;
  if (!state_path_.empty()) {
    changes_report_ = ChangesReport{};
    state = RowState::Open(state_path_, &changes_report_.notice);
    // Kept by the node first: the site forgets its request once a file of this transfer is
    // stored, which may be a pending file sent again without it.
    if (!resync_asked_.empty()) state->AskResync(resync_asked_);
    // A file sent before and not reported stored goes first, byte for byte: the site may
    // have stored it already (its ledger then says so), and the state moves on only then.
    if (const std::optional<std::string> pending = state->PendingFile()) {
      if (NameTaken(FromUtf8(*pending))) {
        changes_report_.resent = *pending;
        static_cast<void>(transport.Upload(FromUtf8(*pending), Decipher(strDataPathFile), error_));
        return;
      }
      // Its rows are chosen again from the state as it stands: none is lost.
      state->DropPending();
      changes_report_.notice += (changes_report_.notice.empty() ? "" : "\n") +
                                std::string("the data file ") + *pending +
                                " sent before is gone: its rows are chosen again";
    }
  }

  remote_schema_path_ = Decipher(strSchemaPathFile);
  // Another transfer in the same working folder (two syncs of one node at once) may take the
  // chosen name before the download creates it "new file only"; the name is then chosen
  // again. A failed download removes the file it created, so a file still there is the other
  // transfer's. Bounded: every round leaves one more name taken.
  std::u16string localSchemaPath;
  const std::u16string before = error_;
  for (;;) {
    if (MakeLocalName(remote_schema_path_, kWorkingFolder, localSchemaPath, error_) != 0) {
      error_ += u"error: when get Schema\n";
      return;
    }
    if (transport.Download(remote_schema_path_, localSchemaPath, error_) == 0) break;
    if (!NameTaken(localSchemaPath)) return;
    error_ = before;
  }
  progress::LocalFile("schema", localSchemaPath);
  if (LoadSchema(localSchemaPath, SchemaSide::Source, extraction_->schema, error_) != 0) {
    error_ += u"error:when initial Schema data\n";
    return;
  }
  // A schema without tables (a damaged file, say one with a doubled byte order mark) would
  // upload an empty data file over the node's last one and call it a transfer.
  if (extraction_->schema.empty()) {
    error_ = u"error:the schema file names no table:" + remote_schema_path_ + u"\n" +
             u"error:when initial Schema data\n";
    return;
  }

  // A full send of an "insert" table stores its rows again beside the ones the centre has.
  if (state && !changes_report_.notice.empty() && !force_full_send_) {
    for (const TableDef& table : extraction_->schema) {
      if (table.operation.kind() != TableOperation::Insert) continue;
      state.reset();
      std::remove(state_path_.c_str());  // new and empty: the next sync asks again
      error_ = u"error:" + FromUtf8(changes_report_.notice) + u"\nerror:table " + table.name +
               u" is an insert table: sending every row stores each again at the centre, "
               u"unless the centre holds none of this node's rows yet (its first sync); "
               u"run ferrylink sync --force to send every row anyway\n";
      return;
    }
  }

  std::u16string remoteDataPath = Decipher(strDataPathFile);
  std::u16string localDataPath;
  UniqueFile data;
  do {  // as for the schema: a name taken meanwhile is chosen again
    if (MakeLocalName(remoteDataPath, kWorkingFolder, localDataPath, error_) != 0) {
      error_ += u"error:when get local data file\n";
      return;
    }
    data = CreateNewFile(localDataPath);
  } while (!data && errno == EEXIST);
  if (!data) {
    error_ = SystemErrorText();
    return;
  }
  progress::LocalFile("data", localDataPath);
  if (state) {
    uint8_t id[kChangesIdBytes];
    NewChangesId(id);
    if (WriteChangesHeader(data.get(), id, error_) != 0) return;
    state->Begin();
    extraction_->state = state.get();
    extraction_->resync = state->AskedResync().value_or(u"");
  }
  const int extracted = extraction_->Extract(data.get(), error_);
  extraction_->state = nullptr;
  if (state) changes_report_.changes = extraction_->changes;
  if (extracted != 0) {
    if (state) state->Abandon();
    error_ += u"error:when extract data \n";
    return;  // the partial file stays in the working folder and is not uploaded
  }
  // The writer's checks see only the stream's buffer: a disk that fills up shows when the
  // rest is written out, and a short file must not travel as a complete one.
  if (!FlushAndClose(std::move(data))) {
    error_ = SystemErrorText() + u"error:when extract data \n";
    if (state) state->Abandon();
    return;
  }
  if (state) {
    if (!SyncToDisk(localDataPath)) {
      error_ = SystemErrorText() + u"error:when extract data \n";
      state->Abandon();
      return;
    }
    state->Finish(ToUtf8(localDataPath), extraction_->resync);
  }
  // The last step: a failed upload's text is already the report.
  if (transport.Upload(localDataPath, remoteDataPath, error_) != 0) return;
}

}  // namespace quay
