// Connect and disconnect with their events and clients.
#include "platform/db/connection.h"

#include <algorithm>

#include "platform/db/dataset.h"
#include "platform/db/db_errors.h"

namespace cvd::db {

// ----------------------------------------------------------------------------
// TCustomConnection

TCustomConnection::~TCustomConnection() {
  // The clients outlive no connection: a data set that still points here
  // forgets it (its UnRegisterClient would come too late).
  clients_.clear();
}

// While the component is loading, the value is only remembered and Loaded applies it later.
// Otherwise it is compared with GetConnected, so a second Open on an open connection fires no
// events and tells no client.
void TCustomConnection::SetConnected(bool value) {
  if (Loading()) {
    streamedConnected_ = value;
    return;
  }
  if (value == GetConnected()) return;
  if (value) {
    if (BeforeConnect) BeforeConnect(*this);
    DoConnect();
    SendConnectEvent(true);
    if (AfterConnect) AfterConnect(*this);
  } else {
    if (BeforeDisconnect) BeforeDisconnect(*this);
    SendConnectEvent(false);
    // Counting down keeps the lower indexes valid if a data set unregisters itself while it
    // closes.
    for (int i = DataSetCount() - 1; i >= 0; --i) DataSets(i).Close();
    DoDisconnect();
    if (AfterDisconnect) AfterDisconnect(*this);
  }
}

void TCustomConnection::Loaded() {
  if (streamedConnected_) SetConnected(true);
}

void TCustomConnection::RegisterClient(void* client, TConnectChangeEvent event) {
  clients_.push_back({client, nullptr, std::move(event)});
}

void TCustomConnection::RegisterClient(TDataSet& dataSet, TConnectChangeEvent event) {
  clients_.push_back({&dataSet, &dataSet, std::move(event)});
}

void TCustomConnection::UnRegisterClient(const void* client) {
  // A client registered twice loses both entries at once; an unknown key changes nothing.
  clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [&](const TClient& c) { return c.Key == client; }),
                 clients_.end());
}

int TCustomConnection::DataSetCount() const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [](const TClient& c) { return c.DataSet; }));
}

TDataSet& TCustomConnection::DataSets(int index) const {
  // The index counts data sets only. With the clients [other, A, B], index 1 skips the first
  // entry, drops to 0 at A and returns B.
  for (const TClient& c : clients_)
    if (c.DataSet != nullptr && index-- == 0) return *c.DataSet;
  DatabaseError("List index out of bounds");
}

void TCustomConnection::SendConnectEvent(bool connecting) {
  // The loop runs over a copy, so a handler may register or unregister clients without upsetting
  // the iteration.
  for (const TClient& c : std::vector<TClient>(clients_))
    if (c.Event) c.Event(*this, connecting);
}

}  // namespace cvd::db
