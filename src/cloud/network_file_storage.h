#pragma once

#include "cloud/file_storage.h"
#include "cloud/storage.grpc.pb.h"
#include "cloud/stub_call.h"
#include "cloud/token_source.h"
#include "core/task_scope.h"

#include <grpcpp/channel.h>

#include <list>
#include <memory>

namespace mavunt::cloud {

class NetworkUploadTask;

// File storage over our gRPC protocol. Uploads stream the bytes in chunks (a file is read chunk by
// chunk off the UI thread) and report progress as the transport takes them.
class NetworkFileStorage : public FileStorage {
public:
    static constexpr qint64 kChunkBytes = 1024 * 1024;

    NetworkFileStorage(std::shared_ptr<grpc::Channel> channel, QString bucket, TokenSource tokens);
    ~NetworkFileStorage() override;

    QString bucket() const override { return m_bucket; }

    std::shared_ptr<UploadTask> putData(StorageReference ref, QByteArray data,
                                        SettableMetadata metadata) override;
    std::shared_ptr<UploadTask> putFile(StorageReference ref, QString localPath,
                                        SettableMetadata metadata) override;
    QCoro::Task<core::Result<QString>> getDownloadUrl(StorageReference ref) override;
    QCoro::Task<core::Result<StorageMetadata>> getMetadata(StorageReference ref) override;
    QCoro::Task<core::Result<ListResult>> listAll(StorageReference folder) override;
    QCoro::Task<core::Status> remove(StorageReference ref) override;
    QString downloadHost() const override { return m_downloadHost; }

    void setTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }

private:
    friend class NetworkUploadTask;

    std::shared_ptr<UploadTask> startUpload(StorageReference ref, QByteArray data,
                                            QString localPath, SettableMetadata metadata);
    QCoro::Task<core::Result<QString>> token();
    UserCallSite userCall();

    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<Storage::Stub> m_stub;
    QString m_bucket;
    TokenSource m_tokens;
    std::chrono::milliseconds m_timeout{10000};
    // The local backend serves downloads on its loopback address; the backend's answers keep
    // this current.
    QString m_downloadHost = QStringLiteral("127.0.0.1");
    std::list<std::shared_ptr<NetworkUploadTask>> m_uploads;
    // Upload tasks and coroutines outlive the storage; they check this before touching it.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
    // Owns the calls in flight: they end as cancelled when the storage goes.
    core::TaskScope m_scope;
};

} // namespace mavunt::cloud
