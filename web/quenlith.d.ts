// Type definitions for quenlith.js, the browser client of the quenlith
// fingerprint reader service.

/** ws://127.0.0.1:21187, where the service listens. */
export declare const DEFAULT_URL: string;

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

export type RidgeColour = 'grey' | 'gray' | 'red' | 'green' | 'blue' | 0 | 1 | 2 | 3;
export declare const COLOURS: Readonly<Record<'grey' | 'gray' | 'red' | 'green' | 'blue', 0 | 1 | 2 | 3>>;

/** The matcher's five security levels: a score above the threshold is a match. */
export declare const MATCH_LEVELS: readonly { readonly level: 1 | 2 | 3 | 4 | 5; readonly threshold: number }[];

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'reconnecting' | 'closed';
export declare const State: Readonly<{
  IDLE: 'idle';
  CONNECTING: 'connecting';
  OPEN: 'open';
  RECONNECTING: 'reconnecting';
  CLOSED: 'closed';
}>;

export type QuenlithErrorCode =
  /** connect(): nothing answers at the URL (service not running, or it refused the page). */
  | 'not-running'
  /** A request was made while not connected. */
  | 'not-connected'
  /** The connection was lost while the request waited. */
  | 'disconnected'
  /** close() was called while the request waited. */
  | 'closed'
  /** The enrolment or capture ended with retmsg 0. */
  | 'job-failed'
  /** enrol()/capture() while this page still waits for a job. */
  | 'busy'
  | 'timeout'
  | 'aborted'
  | 'bad-url';

export declare class QuenlithError extends Error {
  readonly name: 'QuenlithError';
  readonly code: QuenlithErrorCode;
  /** For 'job-failed': the service's retmsg. */
  readonly details?: { result: number };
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
  /** Milliseconds to wait for the answer; 0 waits for ever. */
  timeout?: number;
  /** Stops waiting (the service is not told: the protocol has no cancel). */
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
  state: { state: ConnectionState; previous: ConnectionState; delay?: number; attempt?: number; error?: QuenlithError };
  /** job: the kind of job this page waits for, or null (then foreign is true). */
  progress: { code: ProgressCode; job: JobKind | null; foreign: boolean };
  picture: { picture: Picture; job: JobKind | null; foreign: boolean };
  /** Every job end; foreign when it cannot be the end of this page's job. */
  jobend: { kind: JobKind; ok: boolean; template: string | null; foreign: boolean };
  /** Every service message; foreign when it settled no request of this page. */
  message: ServiceMessage & { foreign: boolean };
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

  /** Subscribes; returns the function that unsubscribes. */
  on<K extends keyof QuenlithEventMap>(
    type: K,
    listener: (detail: QuenlithEventMap[K], event: QuenlithEvent<QuenlithEventMap[K]>) => void,
  ): () => void;

  /** Resolves when connected; rejects with 'not-running' when nothing answers. */
  connect(): Promise<void>;
  /** Closes the connection and stops reconnecting. */
  close(): void;

  /** Resolves with the Base64 template on code 6 retmsg 1; rejects 'job-failed' on retmsg 0. */
  enrol(options?: JobOptions): Promise<string>;
  /** Resolves with the Base64 template on code 5 retmsg 1; rejects 'job-failed' on retmsg 0. */
  capture(options?: JobOptions): Promise<string>;
  /**
   * Score 0..100 (a negative value passes through). A template of 100
   * characters or fewer, or none, leaves the one the service holds.
   */
  match(template1?: Template | null, template2?: Template | null, options?: WaitOptions): Promise<number>;
  /** Stores templates in the service for a later match(); no answer comes. */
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
  MessageCode: typeof MessageCode;
  PROGRESS_CODES: typeof PROGRESS_CODES;
  COLOURS: typeof COLOURS;
  MATCH_LEVELS: typeof MATCH_LEVELS;
  State: typeof State;
  QuenlithError: typeof QuenlithError;
  QuenlithClient: typeof QuenlithClient;
  Picture: typeof Picture;
  parseMessage: typeof parseMessage;
  isProgressCode: typeof isProgressCode;
  bytesToBase64: typeof bytesToBase64;
  base64ToBytes: typeof base64ToBytes;
};
export default Quenlith;
