#include "fst/GrammarImpl.h"

#include <sstream>
#include <utility>

namespace textnorm {

Grammar::Grammar(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

std::optional<Grammar> Grammar::fromBinary(std::string_view bytes) {
    makeOpenFstErrorsNonFatal();
    std::istringstream stream(std::string(bytes), std::ios::in | std::ios::binary);
    std::unique_ptr<::fst::StdVectorFst> read(::fst::StdVectorFst::Read(stream, ::fst::FstReadOptions("grammar")));
    if (!read || read->Properties(::fst::kError, false)) return std::nullopt;
    // The reader accepts an arc to a state it never read; such an arc would
    // send composition out of bounds.
    if (!::fst::Verify(*read)) return std::nullopt;
    for (::fst::StateIterator<::fst::StdVectorFst> states(*read); !states.Done(); states.Next()) {
        for (::fst::ArcIterator<::fst::StdVectorFst> arcs(*read, states.Value()); !arcs.Done(); arcs.Next()) {
            const ::fst::StdArc& arc = arcs.Value();
            if (arc.ilabel > 255 || arc.olabel > 255) return std::nullopt;
        }
    }
    auto impl = std::make_shared<Impl>();
    impl->fst = std::move(*read);
    ::fst::ArcSort(&impl->fst, ::fst::ILabelCompare<::fst::StdArc>());
    // Every property is worked out now, while the grammar is still ours
    // alone: composition asks for some of them, and an answer not yet known
    // would be stored into the shared grammar during a later application.
    impl->fst.Properties(::fst::kFstProperties, true);
    if (impl->fst.Properties(::fst::kError, false)) return std::nullopt;
    impl->search = searchTablesOf(impl->fst);
    return Grammar(std::move(impl));
}

std::string Grammar::toBinary() const {
    std::ostringstream stream(std::ios::out | std::ios::binary);
    impl_->fst.Write(stream, ::fst::FstWriteOptions("grammar"));
    return stream.str();
}

} // namespace textnorm
