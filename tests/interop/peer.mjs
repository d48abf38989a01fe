// A js-libp2p node driven by the interop tests over stdin/stdout, one JSON object a line.
// It listens on loopback and prints {"event":"ready","id","addrs"}; then it reports connections
// and Identify answers as events and runs the commands it is sent:
//   {"cmd":"dial","addr"}                        -> {"event":"dialed","peer"}
//   {"cmd":"ping","peer"}                        -> {"event":"ping","rtt"}
//   {"cmd":"send","peer","protocol","streams","bytes"}
//        opens `streams` streams at once, writes `bytes` random bytes on each, and compares
//        the SHA-256 each stream answers with its own    -> {"event":"sent","matched","total"}
//   {"cmd":"subscribe","topic"}                 -> {"event":"subscribed","topic"}
//   {"cmd":"publish","topic","data"}            -> {"event":"published","topic","recipients"}
//   {"cmd":"topicPeers","topic"}                -> {"event":"topicPeers","topic","peers","mesh"}
//   {"cmd":"servePin","pin"}                    -> {"event":"serving","pinId"}
//        answers pin-sync requests for pin.id with {"pin": pin} from then on
//   {"cmd":"fetchPin","peer","pinId"}           -> {"event":"fetched","response"}
//        one pin-sync request; the peer's JSON answer as it came
//   {"cmd":"autonatDial","addrs"}              -> {"event":"autonat","status","statusText","addr"}
//        one AutoNAT v1 request to the first connected peer that we be dialled back at addrs
//   {"cmd":"reservations"}                      -> {"event":"reservations","peers"}
//        the peers holding a slot on this node's relay (--relay)
//   {"cmd":"stop"}
// Flags: --unsigned (below), --autonat (serve AutoNAT v1 and ask peers to verify public
// addresses), --relay (a circuit relay v2 server with the packages' default limits),
// --listen ADDR (listen there instead of on loopback).
// Gossipsub (signed messages, checked on receipt) runs on every node; started with --unsigned
// it publishes messages without author, sequence number or signature instead. Each message
// that passes on a subscribed topic is
// {"event":"message","topic","data","from","receivedFrom","seqno"}, data as UTF-8 text and
// seqno in hex.
// The sink protocol answers every stream with the SHA-256 of all it read, then closes. The
// pin-sync protocol reads one JSON request line and answers one JSON line, {"pin"} for a PIN
// it serves and {"error":"not found"} otherwise.
// Failures are {"event":"error","cmd","message"}.
import { createHash, randomBytes } from 'node:crypto'
import { createInterface } from 'node:readline'
import { createLibp2p } from 'libp2p'
import { tcp } from '@libp2p/tcp'
import { noise } from '@libp2p/noise'
import { yamux } from '@libp2p/yamux'
import { identify } from '@libp2p/identify'
import { ping } from '@libp2p/ping'
import { gossipsub } from '@libp2p/gossipsub'
import { multiaddr } from '@multiformats/multiaddr'
import { autoNAT } from '@libp2p/autonat'
import { circuitRelayServer } from '@libp2p/circuit-relay-v2'

const SINK = '/kiv/interop/sink/1.0.0'
const print = (obj) => process.stdout.write(JSON.stringify(obj) + '\n')
const bytesOf = (chunk) => (chunk instanceof Uint8Array ? chunk : chunk.subarray())

const flag = (name) => process.argv.includes(name)
const valueOf = (name, fallback) => {
  const at = process.argv.indexOf(name)
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback
}
const extraServices = {}
if (flag('--autonat')) extraServices.autonat = autoNAT()
if (flag('--relay')) extraServices.relay = circuitRelayServer()

const node = await createLibp2p({
  addresses: { listen: [valueOf('--listen', '/ip4/127.0.0.1/tcp/0')] },
  transports: [tcp()],
  connectionEncrypters: [noise()],
  streamMuxers: [yamux()],
  connectionGater: { denyDialMultiaddr: () => false },
  services: {
    identify: identify(),
    ping: ping(),
    ...extraServices,
    pubsub: gossipsub({
      emitSelf: false,
      globalSignaturePolicy: flag('--unsigned') ? 'StrictNoSign' : 'StrictSign'
    })
  }
})
const pubsub = node.services.pubsub

const peers = new Map() // peer id text -> PeerId, from the connections seen

node.addEventListener('connection:open', (evt) => {
  const conn = evt.detail
  peers.set(conn.remotePeer.toString(), conn.remotePeer)
  print({ event: 'connected', peer: conn.remotePeer.toString(), direction: conn.direction })
})

node.addEventListener('peer:identify', (evt) => {
  const r = evt.detail
  print({
    event: 'identify',
    peer: r.peerId.toString(),
    agentVersion: r.agentVersion,
    protocolVersion: r.protocolVersion,
    protocols: r.protocols,
    listenAddrs: r.listenAddrs.map((a) => a.toString()),
    observedAddr: r.observedAddr?.toString()
  })
})

pubsub.addEventListener('gossipsub:message', (evt) => {
  const { propagationSource, msg } = evt.detail
  print({
    event: 'message',
    topic: msg.topic,
    data: new TextDecoder().decode(msg.data),
    from: msg.from?.toString(),
    receivedFrom: propagationSource.toString(),
    seqno: msg.sequenceNumber?.toString(16)
  })
})

await node.handle(SINK, async (data, maybeConnection) => {
  const stream = data.stream ?? data
  const hash = createHash('sha256')
  for await (const chunk of stream) hash.update(bytesOf(chunk))
  stream.send(hash.digest())
  await stream.close()
}, { maxInboundStreams: 256 })

const PIN_SYNC = '/zorbit/pin-sync/1.0.0'
const servedPins = new Map() // pin id -> the record as JSON

async function readAll (stream) {
  const parts = []
  for await (const chunk of stream) parts.push(Buffer.from(bytesOf(chunk)))
  return Buffer.concat(parts).toString('utf8')
}

await node.handle(PIN_SYNC, async (data) => {
  const stream = data.stream ?? data
  const request = JSON.parse((await readAll(stream)).split('\n')[0])
  const pin = servedPins.get(request.pinId)
  const answer = pin ? { pin } : { error: 'not found' }
  stream.send(new TextEncoder().encode(JSON.stringify(answer) + '\n'))
  await stream.close()
})

async function sendOne (peer, protocol, size) {
  const stream = await node.dialProtocol(peer, protocol)
  const hash = createHash('sha256')
  const chunkSize = 64 * 1024
  for (let sent = 0; sent < size; sent += chunkSize) {
    const chunk = randomBytes(Math.min(chunkSize, size - sent))
    hash.update(chunk)
    if (!stream.send(chunk)) {
      await new Promise((resolve) => stream.addEventListener('drain', resolve, { once: true }))
    }
  }
  await stream.close()
  const answer = []
  for await (const chunk of stream) answer.push(Buffer.from(bytesOf(chunk)))
  return Buffer.concat(answer).equals(hash.digest())
}

// AutoNAT v1 messages by hand (the package keeps its codec to itself): just the fields a
// dial request and its answer use.
const AUTONAT = '/libp2p/autonat/1.0.0'
const varint = (n) => {
  const out = []
  while (n >= 0x80) { out.push((n & 0x7f) | 0x80); n = Math.floor(n / 128) }
  out.push(n)
  return Buffer.from(out)
}
const field = (num, bytes) => Buffer.concat([varint((num << 3) | 2), varint(bytes.length), bytes])
function readVarint (buf, at) {
  let n = 0; let shift = 1
  for (;;) {
    const b = buf[at++]
    n += (b & 0x7f) * shift
    shift *= 128
    if (b < 0x80) return [n, at]
  }
}
function fields (buf) {
  const out = []
  for (let at = 0; at < buf.length;) {
    let key, value
    ;[key, at] = readVarint(buf, at)
    if ((key & 7) === 0) {
      ;[value, at] = readVarint(buf, at)
    } else {
      let len
      ;[len, at] = readVarint(buf, at)
      value = buf.subarray(at, at + len)
      at += len
    }
    out.push({ num: key >> 3, value })
  }
  return out
}

const commands = {
  async reservations () {
    const held = node.services.relay?.reservations
    return { event: 'reservations', peers: held ? [...held.keys()].map((p) => p.toString()) : [] }
  },
  async autonatDial ({ addrs }) {
    const conn = node.getConnections()[0]
    const stream = await conn.newStream(AUTONAT)
    const peerInfo = Buffer.concat([field(1, node.peerId.toMultihash().bytes),
      ...addrs.map((a) => field(2, multiaddr(a).bytes))])
    const message = Buffer.concat([Buffer.from([0x08, 0x00]), field(2, field(1, peerInfo))])
    stream.send(Buffer.concat([varint(message.length), message]))
    await stream.close()
    const parts = []
    for await (const chunk of stream) parts.push(Buffer.from(bytesOf(chunk)))
    const all = Buffer.concat(parts)
    const [len, at] = readVarint(all, 0)
    const response = fields(all.subarray(at, at + len)).find((f) => f.num === 3)
    const answer = { event: 'autonat', status: null, statusText: '', addr: null }
    for (const f of fields(response.value)) {
      if (f.num === 1) answer.status = f.value
      if (f.num === 2) answer.statusText = f.value.toString('utf8')
      if (f.num === 3) answer.addr = multiaddr(f.value).toString()
    }
    return answer
  },
  async dial ({ addr }) {
    const conn = await node.dial(multiaddr(addr))
    return { event: 'dialed', peer: conn.remotePeer.toString() }
  },
  async ping ({ peer }) {
    const rtt = await node.services.ping.ping(peers.get(peer))
    return { event: 'ping', rtt }
  },
  async send ({ peer, protocol, streams, bytes }) {
    const results = await Promise.all(
      Array.from({ length: streams }, () => sendOne(peers.get(peer), protocol, bytes)))
    return { event: 'sent', matched: results.filter((ok) => ok).length, total: streams }
  },
  async subscribe ({ topic }) {
    pubsub.subscribe(topic)
    return { event: 'subscribed', topic }
  },
  async publish ({ topic, data }) {
    const result = await pubsub.publish(topic, new TextEncoder().encode(data))
    return { event: 'published', topic, recipients: result.recipients.length }
  },
  async topicPeers ({ topic }) {
    return {
      event: 'topicPeers',
      topic,
      peers: pubsub.getSubscribers(topic).map((p) => p.toString()),
      mesh: pubsub.getMeshPeers(topic).map((p) => p.toString())
    }
  },
  async servePin ({ pin }) {
    servedPins.set(pin.id, pin)
    return { event: 'serving', pinId: pin.id }
  },
  async fetchPin ({ peer, pinId }) {
    const stream = await node.dialProtocol(peers.get(peer), PIN_SYNC)
    stream.send(new TextEncoder().encode(JSON.stringify({ pinId }) + '\n'))
    await stream.close()
    const text = await readAll(stream)
    return { event: 'fetched', response: JSON.parse(text.split('\n')[0]) }
  },
  async stop () {
    await node.stop()
    process.exit(0)
  }
}

print({ event: 'ready', id: node.peerId.toString(), addrs: node.getMultiaddrs().map((a) => a.toString()) })

const lines = createInterface({ input: process.stdin })
lines.on('line', async (line) => {
  let cmd
  try {
    cmd = JSON.parse(line)
    print(await commands[cmd.cmd](cmd))
  } catch (err) {
    print({ event: 'error', cmd: cmd?.cmd, message: String(err?.stack ?? err) })
  }
})
lines.on('close', async () => {
  await node.stop()
  process.exit(0)
})
