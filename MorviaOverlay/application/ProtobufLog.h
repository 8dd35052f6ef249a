#pragma once

#include <memory>

namespace zub {
class ILoggerRoot;
}  // namespace zub

namespace morvia {
namespace overlay {

// While one lives, libprotobuf's log lines go to the context logger
// "libprotobuf" on the root, at their level (its FATAL at Fatal), instead
// of to standard error; its destruction puts back the handler it replaced.
// One at a time (the application object holds it). A line may come from
// any thread.
class ProtobufLog {
public:
    explicit ProtobufLog(const std::shared_ptr<zub::ILoggerRoot>& root);
    ~ProtobufLog();
    ProtobufLog(const ProtobufLog&) = delete;
    ProtobufLog& operator=(const ProtobufLog&) = delete;
};

}  // namespace overlay
}  // namespace morvia
