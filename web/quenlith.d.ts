// Type definitions for quenlith.js, the browser client of the quenlith
// fingerprint reader service.

/**
 * ws://127.0.0.1:21187, where the service listens. The client connects to its
 * path /v2 (ws://127.0.0.1:21187/v2) and falls back to protocol 1 there.
 */
export declare const DEFAULT_URL: string;

/** 1500: ms to wait for the answer to hello before speaking protocol 1. */
export declare const DEFAULT_HELLO_TIMEOUT: number;

/** 1 or 2: the protocol of a connection. */
export type ProtocolVersion = 1 | 2;

/** Values of "workmsg" that the service sends. */
export declare const MessageCode: Readonly<{
  CAPTURE_END: 5;
  ENROL_END: 6;
  PICTURE: 7;
  MATCH: 9;
  WSQ_IMAGE: 10;
  OPEN_DEVICE: 15;
  SAMPLE_IMAGE: 18;
  SERIAL_NUMBER: 19;
}>;

/** Progress codes of a running job (the reader's own work messages). */
export type ProgressCode = 1 | 2 | 3 | 8 | 255;
export declare const PROGRESS_CODES: readonly ProgressCode[];
export declare function isProgressCode(code: number): code is ProgressCode;

/** The name of a progress code; any code not listed is 'other'. */
export type ProgressName = 'place-finger' | 'lift-finger' | 'place-again' | 'poor-quality' | 'reader-timeout' | 'other';
export declare const PROGRESS_NAMES: Readonly<Record<ProgressCode, ProgressName>>;
export declare function progressName(code: number): ProgressName;

/** 3: the placements an enrolment takes. */
export declare const ENROL_PLACEMENTS: number;

/** 'ready' when a reader is open and linked. */
export type ReaderState = 'ready' | 'not-ready';
export type ReaderChange = 'arrived' | 'removed' | 'ready' | 'failed';

/** What the service said to hello (protocol 2). */
export interface HelloResult {
  protocol: 2;
  /** The service's version. */
  version: string | null;
  reader: ReaderState | null;
  /** true while any page's job runs. */
  job: boolean;
  maxMessageBytes: number | null;
  commands: string[];
}

export type RidgeColour = 'grey' | 'gray' | 'red' | 'green' | 'blue' | 0 | 1 | 2 | 3;
export declare const COLOURS: Readonly<Record<'grey' | 'gray' | 'red' | 'green' | 'blue', 0 | 1 | 2 | 3>>;

/** The matcher's five security levels: a score above the threshold is a match. */
export declare const MATCH_LEVELS: readonly { readonly level: 1 | 2 | 3 | 4 | 5; readonly threshold: number }[];

/**
 * 'waiting-for-permission': the browser asks the person whether this page may
 * reach programs on this computer; no timeout runs meanwhile, and the client
 * connects once the person allows.
 */
export type ConnectionState = 'idle' | 'connecting' | 'waiting-for-permission' | 'open' | 'reconnecting' | 'closed';
export declare const State: Readonly<{
  IDLE: 'idle';
  CONNECTING: 'connecting';
  WAITING_FOR_PERMISSION: 'waiting-for-permission';
  OPEN: 'open';
  RECONNECTING: 'reconnecting';
  CLOSED: 'closed';
}>;

export type QuenlithErrorCode =
  /** connect(): nothing answers at the URL: the service is not running. */
  | 'not-running'
  /**
   * connect(): another program holds the service's port (details.where, host:port):
   * it answered /status with something not quenlith's, or took the request and
   * said nothing. Close that program, then start quenlith.
   */
  | 'port-taken'
  /**
   * connect(): the service runs and refuses this page's origin (details.origin):
   * allow the site from its tray icon, or list it in Security/AllowedOrigins in
   * quenlith.ini (/etc/quenlith/quenlith.ini for a Linux package, else beside
   * the program). With reconnect the client asks /status once a second and
   * connects as soon as the site is allowed.
   */
  | 'origin-refused'
  /**
   * The service closed the open connection with 1008 because the person
   * removed the site from the allowed ones: the error of the state event
   * ('closed' or 'reconnecting'), with details.closeCode and details.closeReason
   * ("This site is no longer allowed"). The next try is 'origin-refused'.
   */
  | 'site-removed'
  /**
   * connect(): the browser does not let this page reach this computer: the
   * local-network permission is denied, or the page is not served over https.
   */
  | 'blocked-by-browser'
  /** connect(): the service runs and accepts the origin, but the connection did not open. */
  | 'connect-failed'
  /** A request was made while not connected. */
  | 'not-connected'
  /** The connection was lost while the request waited. */
  | 'disconnected'
  /** close() was called while the request waited. */
  | 'closed'
  /** The enrolment or capture ended without a template (protocol 1: retmsg 0). */
  | 'job-failed'
  /**
   * enrol()/capture() while this page still waits for a job; protocol 2 also
   * when another page's job runs, or reopen while a job runs.
   */
  | 'busy'
  /** No answer in time; protocol 2: the job did not end within its timeout. */
  | 'timeout'
  | 'aborted'
  | 'bad-url'
  /** Protocol 2: the service could not read the request or an argument. */
  | 'bad-request'
  /** Protocol 2: a template longer than 512 bytes. */
  | 'too-large'
  /** Protocol 2: enrol/capture while no reader is open and linked. */
  | 'no-reader'
  /** The job was cancelled (protocol 1: on this page only, details.local). */
  | 'cancelled'
  /** Protocol 2: a protocol-1 page started a job or reopened the reader. */
  | 'interrupted'
  /** Protocol 2: an error code this client does not know. */
  | 'service-error';

export declare class QuenlithError extends Error {
  readonly name: 'QuenlithError';
  readonly code: QuenlithErrorCode;
  /**
   * result: protocol 1's retmsg for 'job-failed'. service: protocol 2's own
   * message, serviceCode its code when unknown here. local: a cancel on
   * protocol 1, which the service was not told.
   */
  readonly details?: {
    result?: number;
    service?: string;
    serviceCode?: string;
    local?: boolean;
    origin?: string | null;
    /** 'port-taken': the host and port another program answers at. */
    where?: string;
    /** 'site-removed': the WebSocket close code (1008) and the service's reason. */
    closeCode?: number;
    closeReason?: string;
  };
}

/** A picture from the service: the live finger (PNG) or the sample (JPEG). */
export declare class Picture {
  readonly type: 'image/png' | 'image/jpeg';
  readonly base64: string;
  readonly bytes: Uint8Array;
  readonly size: number;
  readonly blob: Blob;
  /** data: URL for an <img>; needs no clean-up. */
  readonly dataUrl: string;
  /** A blob: URL; the caller revokes it with URL.revokeObjectURL. */
  createObjectURL(): string;
}

/** Base64 text as the service speaks it, or raw bytes. */
export type Template = string | Uint8Array | ArrayBuffer;

export interface WaitOptions {
  /**
   * Milliseconds to wait for the answer; 0 waits for ever. For a job on
   * protocol 2 it is the service's timeout (at most 600000; without it the
   * service ends a job after 60000).
   */
  timeout?: number;
  /** Stops waiting. Protocol 2 also cancels the job in the service; protocol 1 cannot. */
  signal?: AbortSignal;
}

export interface JobOptions extends WaitOptions {
  /** Ridge colour of the live pictures; grey by default. */
  colour?: RidgeColour;
  /** Alias of colour. */
  color?: RidgeColour;
  /** Light background fades out (alpha = 255 - grey value). */
  transparent?: boolean;
}

export interface ReconnectOptions {
  /** First delay in ms (500). */
  initialDelay?: number;
  /** Upper bound of the delay in ms (10000). */
  maxDelay?: number;
  /** Growth of the delay per failed attempt (2). */
  factor?: number;
}

export interface ClientOptions {
  /** Default DEFAULT_URL. */
  url?: string;
  /** WebSocket constructor; default the global one (pass `ws` in node). */
  WebSocket?: { new (url: string): WebSocket } | Function;
  /** Reconnect with back-off after a lost connection or a failed connect(). */
  reconnect?: boolean | ReconnectOptions;
  /** Timeout of the answers to match/openDevice/serialNumber/sampleImage, ms (10000). */
  requestTimeout?: number;
  /** Timeout of one connection attempt, ms (5000). */
  connectTimeout?: number;
  /** How long to wait for the answer to hello before speaking protocol 1, ms (1500). */
  helloTimeout?: number;
  /**
   * fetch, for GET /status on the service's port when a connection does not
   * open (and before it, while the browser asks the person); default the
   * global one, null for none.
   */
  fetch?: typeof fetch | null;
  /** Where the browser's local-network permission is read; default navigator.permissions, null for none. */
  permissions?: Pick<Permissions, 'query'> | null;
}

export type JobKind = 'enrol' | 'capture';

/** One message as received: payloads are Base64 text or null ("null" on the wire). */
export interface ServiceMessage {
  code: number;
  result: number;
  data1: string | null;
  data2: string | null;
  image: string | null;
}

export interface QuenlithEventMap {
  /**
   * error: why the last attempt failed (connect()'s error codes), or why the
   * open connection ended ('site-removed'); none for a connection merely lost.
   */
  state: { state: ConnectionState; previous: ConnectionState; delay?: number; attempt?: number; error?: QuenlithError };
  /**
   * job: the kind of job this page waits for, or null (then foreign is true).
   * placements: protocol 2's enrolments only, the placements done so far (of ENROL_PLACEMENTS).
   */
  progress: { code: number; name: ProgressName; placements?: number; job: JobKind | null; foreign: boolean };
  picture: { picture: Picture; job: JobKind | null; foreign: boolean };
  /** Every job end; foreign when it cannot be the end of this page's job. */
  jobend: { kind: JobKind; ok: boolean; template: string | null; foreign: boolean };
  /** Every protocol-1 service message; foreign when it settled no request of this page. */
  message: ServiceMessage & { foreign: boolean };
  /** The protocol of a new connection is known (just before state 'open'). */
  protocol: { protocol: ProtocolVersion; hello: HelloResult | null };
  /** Protocol 2: the reader came, went, opened or failed to open. */
  reader: { change: ReaderChange | null; reader: ReaderState };
}

export interface QuenlithEvent<T> extends Event {
  readonly detail: T;
}

export declare class QuenlithClient extends EventTarget {
  constructor(options?: ClientOptions);
  readonly url: string;
  readonly state: ConnectionState;
  readonly connected: boolean;
  /** The job this page started and still waits for. */
  readonly job: JobKind | null;
  /** The protocol of the open connection; null while not connected. */
  readonly protocol: ProtocolVersion | null;
  /** Protocol 2: what hello said; else null. */
  readonly hello: HelloResult | null;
  /** Protocol 2: the reader's state, from hello and reader events; else null. */
  readonly reader: ReaderState | null;
  helloTimeout: number;

  /** Subscribes; returns the function that unsubscribes. */
  on<K extends keyof QuenlithEventMap>(
    type: K,
    listener: (detail: QuenlithEventMap[K], event: QuenlithEvent<QuenlithEventMap[K]>) => void,
  ): () => void;

  /**
   * Resolves when connected. Rejects with 'not-running', 'port-taken',
   * 'origin-refused', 'blocked-by-browser' or 'connect-failed'; waits without
   * a timeout while the browser asks the person (state 'waiting-for-permission').
   */
  connect(): Promise<void>;
  /** Closes the connection and stops reconnecting. */
  close(): void;

  /** Resolves with the Base64 template (protocol 1: code 6 retmsg 1; rejects 'job-failed' on retmsg 0). */
  enrol(options?: JobOptions): Promise<string>;
  /** Resolves with the Base64 template (protocol 1: code 5 retmsg 1; rejects 'job-failed' on retmsg 0). */
  capture(options?: JobOptions): Promise<string>;
  /**
   * Ends this page's job. Protocol 2: the service ends it, the job rejects
   * with 'cancelled', and this resolves true (false when there was none).
   * Protocol 1 cannot cancel in the service: the job rejects at once with
   * 'cancelled' (details.local) while the reader goes on, and this resolves false.
   */
  cancel(options?: WaitOptions): Promise<boolean>;
  /**
   * Score 0..100 (a negative value passes through). A template of 100
   * characters or fewer, or none, leaves the one stored before (protocol 1:
   * in the service, shared by every page; protocol 2: in this client).
   */
  match(template1?: Template | null, template2?: Template | null, options?: WaitOptions): Promise<number>;
  /** Stores templates for a later match() (protocol 1: in the service; protocol 2: in this client). */
  setData(template1?: Template | null, template2?: Template | null): Promise<void>;
  /** Reopens the reader; true when it was opened and linked. */
  openDevice(options?: WaitOptions): Promise<boolean>;
  /** The reader's serial number, or null when no reader is open. */
  serialNumber(options?: WaitOptions): Promise<string | null>;
  /** The service's sample picture (JPEG). */
  sampleImage(options?: WaitOptions): Promise<Picture | null>;

  addEventListener<K extends keyof QuenlithEventMap>(
    type: K,
    listener: (event: QuenlithEvent<QuenlithEventMap[K]>) => void,
    options?: boolean | AddEventListenerOptions,
  ): void;
  addEventListener(type: string, listener: EventListenerOrEventListenerObject | null, options?: boolean | AddEventListenerOptions): void;
}

export declare function parseMessage(text: string): ServiceMessage | null;
export declare function bytesToBase64(bytes: Uint8Array | ArrayBuffer): string;
/** Skips characters outside the Base64 alphabet, as the service does. */
export declare function base64ToBytes(text: string): Uint8Array;

declare const Quenlith: {
  DEFAULT_URL: typeof DEFAULT_URL;
  DEFAULT_HELLO_TIMEOUT: typeof DEFAULT_HELLO_TIMEOUT;
  MessageCode: typeof MessageCode;
  PROGRESS_CODES: typeof PROGRESS_CODES;
  PROGRESS_NAMES: typeof PROGRESS_NAMES;
  ENROL_PLACEMENTS: typeof ENROL_PLACEMENTS;
  COLOURS: typeof COLOURS;
  MATCH_LEVELS: typeof MATCH_LEVELS;
  State: typeof State;
  QuenlithError: typeof QuenlithError;
  QuenlithClient: typeof QuenlithClient;
  Picture: typeof Picture;
  parseMessage: typeof parseMessage;
  isProgressCode: typeof isProgressCode;
  progressName: typeof progressName;
  bytesToBase64: typeof bytesToBase64;
  base64ToBytes: typeof base64ToBytes;
};
export default Quenlith;
