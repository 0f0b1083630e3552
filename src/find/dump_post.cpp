#include "find/dump_post.h"

#include <memory>

#include "app/app_state.h"
#include "platform/ui.h"

namespace memsift {

DumpPost PostForThisDump(AppState& s, Ui& ui) {
    const std::shared_ptr<UiPoster> poster = ui.Poster();
    const std::weak_ptr<int> alive = s.find.alive;
    const uint64_t generation = s.find.generation;
    AppState* state = &s;
    return [poster, alive, generation, state](std::function<void()> work) {
        poster->Post([alive, generation, state, work = std::move(work)] {
            // On the UI thread now: the state is there as long as `alive` is.
            if (alive.expired() || state->find.generation != generation) return;
            work();
        });
    };
}

}  // namespace memsift
