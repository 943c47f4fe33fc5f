// A page's use of every export of quenlith.d.ts, compiled with tsc --noEmit:
// the typings must take what the README shows, and refuse what the client
// rejects. check-exports.mjs fails when a newer export is not imported here.
import Quenlith, {
  DEFAULT_URL,
  DEFAULT_HELLO_TIMEOUT,
  MessageCode,
  PROGRESS_CODES,
  PROGRESS_NAMES,
  ENROL_PLACEMENTS,
  COLOURS,
  MATCH_LEVELS,
  State,
  QuenlithError,
  QuenlithClient,
  Picture,
  parseMessage,
  isProgressCode,
  progressName,
  bytesToBase64,
  base64ToBytes,
} from '../../quenlith.js';
import type {
  ProtocolVersion,
  ProgressCode,
  ProgressName,
  ReaderState,
  ReaderChange,
  HelloResult,
  RidgeColour,
  ConnectionState,
  QuenlithErrorCode,
  Template,
  WaitOptions,
  JobOptions,
  ReconnectOptions,
  ClientOptions,
  JobKind,
  ServiceMessage,
  QuenlithEventMap,
  QuenlithEvent,
} from '../../quenlith.js';

const url: string = DEFAULT_URL;
const helloWait: number = DEFAULT_HELLO_TIMEOUT;
const enrolEnd: 6 = MessageCode.ENROL_END;
const captureEnd: 5 = MessageCode.CAPTURE_END;
const codes: number[] = [
  MessageCode.PICTURE,
  MessageCode.MATCH,
  MessageCode.WSQ_IMAGE,
  MessageCode.OPEN_DEVICE,
  MessageCode.SAMPLE_IMAGE,
  MessageCode.SERIAL_NUMBER,
  enrolEnd,
  captureEnd,
];
// @ts-expect-error the codes are read-only
MessageCode.MATCH = 9;

const firstProgress: ProgressCode | undefined = PROGRESS_CODES[0];
const placeFinger: ProgressName = PROGRESS_NAMES[1];
// @ts-expect-error 4 is no progress code
const noName = PROGRESS_NAMES[4];
function nameOf(code: number): ProgressName {
  return isProgressCode(code) ? PROGRESS_NAMES[code] : progressName(code);
}
const placements: number = ENROL_PLACEMENTS;
const green: 0 | 1 | 2 | 3 = COLOURS.green;
const thresholds: number[] = MATCH_LEVELS.map((row) => row.level * 10 + row.threshold);
const open: ConnectionState = State.OPEN;
// @ts-expect-error no such state
const asleep: ConnectionState = 'asleep';

const protocols: ProtocolVersion[] = [1, 2];
const readerStates: ReaderState[] = ['ready', 'not-ready'];
const changes: ReaderChange[] = ['arrived', 'removed', 'ready', 'failed'];
const colours: RidgeColour[] = ['grey', 'gray', 'red', 'green', 'blue', 0, 1, 2, 3];
// @ts-expect-error 4 is no colour
const purple: RidgeColour = 4;
const kinds: JobKind[] = ['enrol', 'capture'];

const allCodes: QuenlithErrorCode[] = [
  'not-running',
  'port-taken',
  'origin-refused',
  'site-removed',
  'blocked-by-browser',
  'connect-failed',
  'not-connected',
  'disconnected',
  'closed',
  'job-failed',
  'busy',
  'timeout',
  'aborted',
  'bad-url',
  'bad-request',
  'too-large',
  'no-reader',
  'cancelled',
  'interrupted',
  'service-error',
];
// @ts-expect-error not a code the client gives
const unknownCode: QuenlithErrorCode = 'no-such-code';

function explain(error: unknown): string {
  if (!(error instanceof QuenlithError)) return String(error);
  const code: QuenlithErrorCode = error.code;
  const name: 'QuenlithError' = error.name;
  switch (code) {
    case 'site-removed':
      return `${error.details?.closeCode ?? 1008} ${error.details?.closeReason ?? ''}`;
    case 'port-taken':
      return error.details?.where ?? '';
    case 'origin-refused':
      return error.details?.origin ?? 'null';
    case 'job-failed':
      return String(error.details?.result);
    case 'service-error':
      return `${error.details?.serviceCode} ${error.details?.service}`;
    case 'cancelled':
      return error.details?.local ? 'cancelled here' : name;
    default:
      return error.message;
  }
}

function show(picture: Picture | null): string {
  if (!picture) return '';
  const type: 'image/png' | 'image/jpeg' = picture.type;
  const bytes: Uint8Array = picture.bytes;
  const blob: Blob = picture.blob;
  const objectUrl: string = picture.createObjectURL();
  return [type, picture.base64, picture.size, bytes.length, blob.size, picture.dataUrl, objectUrl].join(' ');
}

function describe(hello: HelloResult | null): string {
  if (!hello) return 'protocol 1';
  const p: 2 = hello.protocol;
  return `${p} ${hello.version} ${hello.reader} ${hello.job} ${hello.maxMessageBytes} ${hello.commands.join()}`;
}

const reconnect: ReconnectOptions = { initialDelay: 500, maxDelay: 10000, factor: 2 };
const options: ClientOptions = {
  url,
  WebSocket,
  reconnect,
  requestTimeout: 10000,
  connectTimeout: 5000,
  helloTimeout: helloWait,
  fetch: null,
  permissions: null,
};
// @ts-expect-error reconnect is a boolean or its options
const badOptions: ClientOptions = { reconnect: 'yes' };

const onMessage = (message: ServiceMessage): string | null => message.data1 ?? message.image;
const listeners: { [K in keyof QuenlithEventMap]: (detail: QuenlithEventMap[K]) => void } = {
  state: (d) => console.log(d.state, d.previous, d.delay, d.attempt, explain(d.error)),
  progress: (d) => console.log(d.code, d.name, d.placements, d.job, d.foreign),
  picture: (d) => console.log(show(d.picture), d.job, d.foreign),
  jobend: (d) => console.log(d.kind, d.ok, d.template, d.foreign),
  message: (d) => console.log(onMessage(d), d.code, d.result, d.data2, d.foreign),
  protocol: (d) => console.log(d.protocol, describe(d.hello)),
  reader: (d) => console.log(d.change, d.reader),
};

async function page(): Promise<void> {
  const client = new QuenlithClient(options);
  const also = new Quenlith.QuenlithClient({ reconnect: true });
  const stops: (() => void)[] = (Object.keys(listeners) as (keyof QuenlithEventMap)[]).map((type) =>
    client.on(type, listeners[type] as (detail: QuenlithEventMap[typeof type]) => void),
  );
  client.addEventListener('picture', (event: QuenlithEvent<QuenlithEventMap['picture']>) => show(event.detail.picture));
  // @ts-expect-error no such event
  client.on('finger', () => {});
  await client.connect();
  console.log(client.url, client.state, client.connected, client.job, client.protocol, client.reader);
  console.log(describe(client.hello), (client.helloTimeout = 2000));
  const controller = new AbortController();
  const wait: WaitOptions = { timeout: 0, signal: controller.signal };
  const job: JobOptions = { colour: 'red', color: 2, transparent: true, ...wait };
  const enrolled: string = await client.enrol(job);
  const captured: string = await client.capture();
  const bytes: Uint8Array = base64ToBytes(captured);
  const stored: Template = bytes.buffer as ArrayBuffer;
  const score: number = await client.match(enrolled, bytes, wait);
  await client.setData(stored, null);
  const cancelled: boolean = await client.cancel();
  const opened: boolean = await client.openDevice();
  const serial: string | null = await client.serialNumber();
  show(await client.sampleImage({ timeout: 1000 }));
  // @ts-expect-error a template is text or bytes
  await client.match(42);
  console.log(score, cancelled, opened, serial, bytesToBase64(bytes), parseMessage('{"workmsg":9}')?.result);
  stops.forEach((stop) => stop());
  client.close();
  also.close();
}

const fromDefault = [
  Quenlith.DEFAULT_URL,
  Quenlith.DEFAULT_HELLO_TIMEOUT,
  Quenlith.MessageCode,
  Quenlith.PROGRESS_CODES,
  Quenlith.PROGRESS_NAMES,
  Quenlith.ENROL_PLACEMENTS,
  Quenlith.COLOURS,
  Quenlith.MATCH_LEVELS,
  Quenlith.State,
  Quenlith.QuenlithError,
  Quenlith.Picture,
  Quenlith.parseMessage,
  Quenlith.isProgressCode,
  Quenlith.progressName,
  Quenlith.bytesToBase64,
  Quenlith.base64ToBytes,
];

console.log(codes, firstProgress, placeFinger, noName, nameOf(3), placements, green, thresholds, open, asleep);
console.log(protocols, readerStates, changes, colours, purple, kinds, allCodes, unknownCode, badOptions, fromDefault);
page().catch((error: unknown) => console.log(explain(error)));
