#include "engine/core/data_directory.h"

#include "engine/core/engine_session.h"

namespace kavori {

TDataDirectory::TDataDirectory(TDataSession* session) : session_(session) {}

TDataDirectory::~TDataDirectory() = default;

std::string TDataDirectory::GetName() const {
    if (session_ != nullptr && (session_->Remote || session_->Hosted)) return Name;
    return Path;
}

bool TDataDirectory::IsRemote() const { return session_ != nullptr && session_->Remote; }

void TDataDirectory::AddRef() {
    ++UseCount;
}

void TDataDirectory::Release() {
    if (UseCount > 0) --UseCount;
}

}  // namespace kavori
