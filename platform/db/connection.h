// TCustomConnection, the base of a database connection.
//
// A connection's clients (data sets and anything else that wants to know)
// register with RegisterClient; disconnecting closes the data sets among
// them, the last registered first, before DoDisconnect runs.
#pragma once

#include <functional>
#include <vector>

#include "platform/db/component.h"

namespace cvd::db {

class TDataSet;

class TCustomConnection : public TComponent {
 public:
  using TNotifyEvent = std::function<void(TCustomConnection&)>;
  // Told on every connect (true) and disconnect (false).
  using TConnectChangeEvent = std::function<void(TCustomConnection&, bool connecting)>;

  explicit TCustomConnection(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TCustomConnection() override;

  bool Connected() { return GetConnected(); }
  // Connect: BeforeConnect, DoConnect, the clients told, AfterConnect.
  // Disconnect: BeforeDisconnect, the clients told, the data sets closed
  // last-first, DoDisconnect, AfterDisconnect. An exception in any step
  // leaves Connected as it was.
  void SetConnected(bool value);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  void RegisterClient(void* client, TConnectChangeEvent event = {});
  // Data sets register through this form, so the connection can close them.
  void RegisterClient(TDataSet& dataSet, TConnectChangeEvent event = {});
  void UnRegisterClient(const void* client);
  int DataSetCount() const;
  TDataSet& DataSets(int index) const;

  TNotifyEvent BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() = 0;
  void Loaded() override;

 private:
  struct TClient {
    const void* Key;
    TDataSet* DataSet;
    TConnectChangeEvent Event;
  };
  void SendConnectEvent(bool connecting);

  std::vector<TClient> clients_;
  bool streamedConnected_ = false;
};

}  // namespace cvd::db
