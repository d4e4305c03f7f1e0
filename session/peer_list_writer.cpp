/*
 * Runs each edit of the peer list on the queue, then posts its outcome to the main executor.
 */
#include "session/peer_list_writer.hpp"

#include <exception>
#include <utility>

namespace orvia {

// The queue's own: the vault and the list as last written.
struct PeerListWriter::Stored {
    Vault vault;
    std::vector<PeerRecord> peers;
};

PeerListWriter::PeerListWriter(Executor& main, Executor& queue, Vault vault, std::vector<PeerRecord> stored)
    : main_(main), queue_(queue), stored_(std::make_shared<Stored>(Stored{std::move(vault), std::move(stored)})) {}

void PeerListWriter::change(Edit edit, Done done) {
    // The task shares ownership of the stored state and does not capture `this`, so it can outlive
    // the writer; the main executor must outlive the task.
    queue_.post([main = &main_, stored = stored_, edit = std::move(edit), done = std::move(done)]() mutable {
        Outcome outcome;
        try {
            if (auto next = edit(stored->peers)) {
                // The vault goes first: if this throws, the list in memory is still the one last
                // written.
                stored->vault.setPeers(*next);
                stored->peers = std::move(*next);
                outcome.wrote = true;
            }
        } catch (const std::exception& error) {
            outcome.error = error.what();
        }
        outcome.stored = stored->peers;
        main->post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    });
}

}  // namespace orvia
